/*
 * Joins the service's local titles with its locations by name: execute indexes the locations,
 * writes one into each title, then converts the titles to typed records in listing order.
 */
#include "vod/stored_titles_query.h"

#include <utility>

namespace zorvex::vod {

namespace {

class StoredTitlesQueryImpl : public StoredTitlesQuery {
 public:
  explicit StoredTitlesQueryImpl(std::shared_ptr<outside::VodClientAPI> vod_client)
      : vod_client(std::move(vod_client)) {}

  std::vector<LocalVod> execute() override {
    // ByName owns the list its pointers refer to, so this index must outlive the loop that uses
    // found.
    const ByName locations = locations_by_name();
    Json local_vods = vod_client->local_vods();
    require_list(local_vods, "local_vods");
    // Every entry gets its location before any is converted, so a conversion error leaves them
    // all completed.
    for (Json& vod : local_vods) {
      const Json* found = locations.find_truthy(name_of(vod, "name"));
      // A title with no location entry, or whose entry lacks "location", gets null rather than an
      // error, so the key is present when to_local_vod requires it.
      vod["location"] = found ? get_or(*found, "location", nullptr) : Json(nullptr);
    }
    std::vector<LocalVod> records;
    records.reserve(local_vods.size());
    for (const Json& vod : local_vods) records.push_back(to_local_vod(vod));
    return records;
  }

  ByName locations_by_name() override { return ByName(vod_client->locations(), "locations"); }

  LocalVod to_local_vod(const Json& vod) override {
    const Json& name = require_key(vod, "name");
    const Json& size = require_key(vod, "size");
    const Json& location = require_key(vod, "location");
    return LocalVod{.name = name, .size = size, .location = location};
  }

 private:
  std::shared_ptr<outside::VodClientAPI> vod_client;
};

}  // namespace

std::shared_ptr<StoredTitlesQuery> make_stored_titles_query(std::shared_ptr<outside::VodClientAPI> vod_client) {
  return std::make_shared<StoredTitlesQueryImpl>(std::move(vod_client));
}

}  // namespace zorvex::vod
