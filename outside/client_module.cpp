// zorvex.vod.client: exposes Env and VodClientAPI. Loads nothing of the package.
#include "outside/service_client.h"

#include <utility>

ZORVEX_MODULE_INIT {
  using namespace zorvex::outside;
  module.expose<EnvClass>("Env", [] { return make_env(); });
  module.expose<VodClientAPIClass>("VodClientAPI",
                                   [](std::shared_ptr<Env> env) { return make_vod_client(std::move(env)); });
}
