// Module zorvex.vod.image_refetch: exposes Env, VodClientAPI and ImageRefetch; loads nothing.
#include "vod/refetch/image_refetch.h"

using namespace zorvex::vod;

ZORVEX_MODULE_INIT {
  module.expose<EnvClass>("Env", EnvClass(&make_env));
  module.expose<VodClientAPIClass>("VodClientAPI", VodClientAPIClass(&make_vod_client_api));
  module.expose<ImageRefetchClass>("ImageRefetch", ImageRefetchClass(&make_image_refetch));
}
