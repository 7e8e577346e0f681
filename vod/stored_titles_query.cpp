#include "vod/stored_titles_query.h"

#include <utility>

namespace zorvex::vod {

namespace {

class StoredTitlesQueryImpl : public StoredTitlesQuery {
 public:
  explicit StoredTitlesQueryImpl(std::shared_ptr<outside::VodClientAPI> vod_client)
      : vod_client(std::move(vod_client)) {}

  // Straight from the two listings: each record's texts are copied into one arena of the run, and
  // both listings are dropped on return.
  std::vector<LocalVod> execute() override {
    const listing::Document location_entries = vod_client->locations_listing();
    const auto locations = field_by_name(location_entries, "locations", "location");
    const listing::Document local_entries = vod_client->local_vods_listing();
    const listing::Array local_vods = list_of(local_entries, "local_vods");

    auto arena = std::make_shared<TextArena>();
    const std::shared_ptr<const void> owner = arena;
    std::vector<LocalVod> records;
    records.reserve(local_vods.size());
    // Every entry is given its location before a missing size is raised.
    bool size_missing = false;
    for (listing::Element vod : local_vods) {
      const auto [name, size] = fields_of<2>(entry_object(vod, "name"), {"name", "size"});
      const std::string_view text = name_text(name, "name");
      const auto found = locations.find(text);
      const std::optional<listing::Element> location = found == locations.end() ? std::nullopt : found->second;
      if (!size) size_missing = true;
      if (size_missing) continue;
      records.push_back(LocalVod{.name = Value::read(*name, *arena, owner),
                                 .size = Value::read(*size, *arena, owner),
                                 .location = location ? Value::read(*location, *arena, owner) : Value()});
    }
    if (size_missing) missing_key("size");
    return records;
  }

  ByName locations_by_name() override { return ByName(vod_client->locations(), "locations"); }

  LocalVod to_local_vod(const Json& vod) override {
    const std::string& name = name_of(vod, "name");
    const Json& size = require_key(vod, "size");
    const Json& location = require_key(vod, "location");
    return LocalVod{.name = Value(name), .size = Value(size), .location = Value(location)};
  }

 private:
  std::shared_ptr<outside::VodClientAPI> vod_client;
};

}  // namespace

std::shared_ptr<StoredTitlesQuery> make_stored_titles_query(std::shared_ptr<outside::VodClientAPI> vod_client) {
  return std::make_shared<StoredTitlesQueryImpl>(std::move(vod_client));
}

}  // namespace zorvex::vod
