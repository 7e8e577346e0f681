// Entry of zorvex.vod.ranked_titles_query: loads the service client and exposes PriorityVod and
// RankedTitlesQuery. Runs once, under the host's loading lock.
#include "vod/planner/ranked_titles_query.h"

ZORVEX_MODULE_INIT {
  using namespace zorvex;
  // The class of the query's client field, kept for the life of the process.
  static outside::VodClientAPIClass VodClientAPI;
  VodClientAPI = modules::take<outside::VodClientAPIClass>(outside::kClientModule, "VodClientAPI");

  module.expose<vod::PriorityVodClass>("PriorityVod", [](Json id, Json name_vod, Json size, Json location) {
    return std::make_shared<vod::PriorityVod>(
        vod::PriorityVod{std::move(id), std::move(name_vod), std::move(size), std::move(location)});
  });
  module.expose<vod::RankedTitlesQueryClass>("RankedTitlesQuery", [](std::shared_ptr<outside::VodClientAPI> client) {
    return vod::make_ranked_titles_query(std::move(client));
  });
}
