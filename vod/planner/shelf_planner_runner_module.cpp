// Entry of zorvex.vod.shelf_planner_runner: loads the planner, the service client, the gauge and
// both title queries, and exposes ShelfPlannerRunner. Runs once, under the host's loading lock.
#include "vod/planner/shelf_planner_runner.h"

namespace {

zorvex::vod::ShelfPlannerRunnerParts& parts() {
  static zorvex::vod::ShelfPlannerRunnerParts taken;
  return taken;
}

}  // namespace

ZORVEX_MODULE_INIT {
  using namespace zorvex;
  vod::ShelfPlannerRunnerParts taken;
  taken.ShelfPlanner = modules::take<vod::ShelfPlannerClass>(vod::kShelfPlannerModule, "ShelfPlanner");
  auto client = modules::load(outside::kClientModule);
  taken.VodClientAPI = client->take<outside::VodClientAPIClass>("VodClientAPI");
  taken.Env = client->take<outside::EnvClass>("Env");
  taken.DiskGauge = modules::take<vod::DiskGaugeClass>(vod::kDiskGaugeModule, "DiskGauge");
  taken.StoredTitlesQuery =
      modules::take<vod::StoredTitlesQueryClass>(vod::kStoredTitlesQueryModule, "StoredTitlesQuery");
  taken.RankedTitlesQuery =
      modules::take<vod::RankedTitlesQueryClass>(vod::kRankedTitlesQueryModule, "RankedTitlesQuery");
  parts() = std::move(taken);

  module.expose<vod::ShelfPlannerRunnerClass>("ShelfPlannerRunner",
                                              [] { return vod::make_shelf_planner_runner(parts()); });
}
