// Module zorvex.vod.refetch_runner: takes ArtworkGapQuery, then Env, VodClientAPI and ImageRefetch,
// and exposes RefetchRunner, which builds its chains from them.
#include "vod/refetch/refetch_runner.h"

using namespace zorvex::vod;

namespace {

RefetchRunnerClasses& taken() {
  static RefetchRunnerClasses classes;
  return classes;
}

}  // namespace

ZORVEX_MODULE_INIT {
  namespace modules = zorvex::modules;
  RefetchRunnerClasses classes;
  classes.artwork_gap_query = modules::take<ArtworkGapQueryClass>(kArtworkGapQueryModule, "ArtworkGapQuery");
  auto image_refetch = modules::load(kImageRefetchModule);
  classes.env = image_refetch->take<EnvClass>("Env");
  classes.vod_client_api = image_refetch->take<VodClientAPIClass>("VodClientAPI");
  classes.image_refetch = image_refetch->take<ImageRefetchClass>("ImageRefetch");
  taken() = std::move(classes);
  module.expose<RefetchRunnerClass>("RefetchRunner", RefetchRunnerClass([] { return make_refetch_runner(taken()); }));
}
