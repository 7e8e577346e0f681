// Entry of zorvex.vod.shelf_planner: loads the service client, the gauge and both title queries,
// then exposes the two constants, ShelfPlanner and VodPriorityResult. Runs once, under the host's
// loading lock.
#include "vod/planner/shelf_planner.h"

namespace {

// Holds the classes this module takes from the modules it loads. LocalVod and PriorityVod are kept
// beside the query classes that return them, although the factories exposed below call none of
// these members.
struct Taken {
  zorvex::outside::VodClientAPIClass VodClientAPI;
  zorvex::vod::DiskGaugeClass DiskGauge;
  zorvex::vod::LocalVodClass LocalVod;
  zorvex::vod::StoredTitlesQueryClass StoredTitlesQuery;
  zorvex::vod::PriorityVodClass PriorityVod;
  zorvex::vod::RankedTitlesQueryClass RankedTitlesQuery;
};

// A function-local static is built on first use, so it does not depend on the initialization order
// of other translation units, and it then lasts until the process exits.
Taken& taken() {
  static Taken parts;
  return parts;
}

}  // namespace

// The classes are gathered in a local Taken and moved into the static one only after the last
// take, so an exception on the way leaves the static untouched and nothing exposed. Each query
// module is loaded once and both of its classes are taken from that same load.
ZORVEX_MODULE_INIT {
  using namespace zorvex;
  Taken parts;
  parts.VodClientAPI = modules::take<outside::VodClientAPIClass>(outside::kClientModule, "VodClientAPI");
  parts.DiskGauge = modules::take<vod::DiskGaugeClass>(vod::kDiskGaugeModule, "DiskGauge");
  auto stored = modules::load(vod::kStoredTitlesQueryModule);
  parts.LocalVod = stored->take<vod::LocalVodClass>("LocalVod");
  parts.StoredTitlesQuery = stored->take<vod::StoredTitlesQueryClass>("StoredTitlesQuery");
  auto ranked = modules::load(vod::kRankedTitlesQueryModule);
  parts.PriorityVod = ranked->take<vod::PriorityVodClass>("PriorityVod");
  parts.RankedTitlesQuery = ranked->take<vod::RankedTitlesQueryClass>("RankedTitlesQuery");
  taken() = std::move(parts);

  module.expose<int>("EXTRA_SPACE_FOR_ASSETS", vod::EXTRA_SPACE_FOR_ASSETS);
  module.expose<int>("SAFETY_MARGIN_SPACE", vod::SAFETY_MARGIN_SPACE);
  module.expose<vod::ShelfPlannerClass>(
      "ShelfPlanner", [](std::shared_ptr<vod::StoredTitlesQuery> stored_titles_query,
                         std::shared_ptr<vod::RankedTitlesQuery> ranked_titles_query,
                         std::shared_ptr<vod::DiskGauge> disk_gauge, std::shared_ptr<outside::VodClientAPI> vod_client) {
        return vod::make_shelf_planner(std::move(stored_titles_query), std::move(ranked_titles_query),
                                       std::move(disk_gauge), std::move(vod_client));
      });
  module.expose<vod::VodPriorityResultClass>(
      "VodPriorityResult", [](std::vector<vod::PriorityVod> vods_to_be_download, double space_after_download) {
        // The total is stored as the caller gives it and is not recomputed from the titles.
        return std::make_shared<vod::VodPriorityResult>(
            vod::VodPriorityResult{std::move(vods_to_be_download), space_after_download});
      });
}
