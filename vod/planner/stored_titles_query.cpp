#include "vod/planner/stored_titles_query.h"

#include <utility>

namespace zorvex::vod {

namespace {

class StoredTitlesQueryImpl : public StoredTitlesQuery {
 public:
  explicit StoredTitlesQueryImpl(std::shared_ptr<outside::VodClientAPI> vod_client)
      : vod_client(std::move(vod_client)) {}

  // Straight from the two listings: location names are interned to ids and their locations read
  // into an array by id; each record's texts are copied into one arena of the run. Both listings
  // are dropped on return.
  std::vector<LocalVod> execute() override {
    // The run holds the arena until its records, which copy their texts into it, hold it.
    auto* arena = new TextArena;
    const HolderRef owner(arena);

    // Each listing is dropped once read, so that the next one can reuse its buffers.
    std::optional<NameIds> names;
    RepeatedValues locations(*arena);
    std::vector<std::uint32_t> location_by_id;
    {
      const listing::Document entries = vod_client->locations_listing();
      const listing::Array location_entries = list_of(entries, "locations");
      names.emplace(location_entries.size());
      location_by_id.reserve(location_entries.size());
      // Each entry's read is flattened, so that the walk over its fields steps through the
      // parser's tape inline.
      read_ahead<NamedEntry>(
          location_entries,
          [&](listing::Element entry) __attribute__((flatten)) {
            const auto [name, location] = fields_of<2>(entry_object(entry, "name"), {"name", "location"});
            return NamedEntry{names->ahead(name_in(name, "name")), location};
          },
          [&](const NamedEntry& entry) {
            const std::uint32_t id = names->intern(entry.name);
            if (id == location_by_id.size()) location_by_id.emplace_back();
            location_by_id[id] = entry.field ? locations.add(*entry.field) : RepeatedValues::kNone;
          });
    }

    const listing::Document entries = vod_client->local_vods_listing();
    const listing::Array local_vods = list_of(entries, "local_vods");
    std::vector<LocalVod> records;
    records.reserve(local_vods.size());
    // Every entry is given its location before a missing size is raised.
    bool size_missing = false;
    read_ahead<NamedEntry>(
        local_vods,
        [&](listing::Element vod) __attribute__((flatten)) {
          const auto [name, size] = fields_of<2>(entry_object(vod, "name"), {"name", "size"});
          return NamedEntry{names->ahead(name_in(name, "name")), size};
        },
        [&](const NamedEntry& vod) {
          if (!vod.field) size_missing = true;
          if (size_missing) return;
          const std::uint32_t id = names->find(vod.name);
          records.push_back(LocalVod{.name = Value::read(vod.name.name, *arena),
                                     .size = Value::read(*vod.field, *arena),
                                     .location = locations.at(id == NameIds::kNone ? id : location_by_id[id])});
        });
    if (size_missing) raise_missing_key("size");
    return records;
  }

  ByName locations_by_name() override { return ByName(vod_client->locations(), "locations"); }

  LocalVod to_local_vod(const Json& vod) override {
    const Json& name = require_key(vod, "name");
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
