// Entry of zorvex.vod.stored_titles_query: loads the service client and exposes LocalVod and
// StoredTitlesQuery. Runs once, under the host's loading lock.
#include "vod/planner/stored_titles_query.h"

ZORVEX_MODULE_INIT {
  using namespace zorvex;
  // The class of the query's client field, kept for the life of the process.
  static outside::VodClientAPIClass VodClientAPI;
  VodClientAPI = modules::take<outside::VodClientAPIClass>(outside::kClientModule, "VodClientAPI");

  module.expose<vod::LocalVodClass>("LocalVod", [](Json name, Json size, Json location) {
    return std::make_shared<vod::LocalVod>(vod::LocalVod{std::move(name), std::move(size), std::move(location)});
  });
  module.expose<vod::StoredTitlesQueryClass>("StoredTitlesQuery", [](std::shared_ptr<outside::VodClientAPI> client) {
    return vod::make_stored_titles_query(std::move(client));
  });
}
