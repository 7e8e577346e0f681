// Module zorvex.vod.artwork_gap_query: takes VodClientAPI from zorvex.vod.image_refetch (the type
// of the query's client) and exposes ArtworkGapQuery.
#include "vod/refetch/artwork_gap_query.h"

using namespace zorvex::vod;

namespace {

VodClientAPIClass& taken_vod_client_api() {
  static VodClientAPIClass taken;
  return taken;
}

}  // namespace

ZORVEX_MODULE_INIT {
  taken_vod_client_api() = zorvex::modules::take<VodClientAPIClass>(kImageRefetchModule, "VodClientAPI");
  module.expose<ArtworkGapQueryClass>("ArtworkGapQuery", ArtworkGapQueryClass(&make_artwork_gap_query));
}
