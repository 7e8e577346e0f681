/*
 * Chooses downloads by spending two running space budgets, one for the VOD storage and one for the
 * root disk, along the priority list in order. A run reads the gauge, then the ranked titles, then
 * the local ones, and passes both lists to the choosing step, which may itself send a delete
 * request. The chosen titles' minimal records are sent after that, followed by the cloud
 * scheduling and the size total. Names are compared through NameIds, whose dense ids index plain
 * vectors. Nothing but the four collaborators is kept between runs.
 */
#include "vod/planner/shelf_planner.h"

#include "platform/logging.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zorvex::vod {

namespace {

// A size as arithmetic sees it: numbers and booleans pass, anything else (null, text) cannot be
// added to.
double megabytes(const Value& size) {
  // Null has no number and throws here, so calculate_total_size has to filter nulls out before it
  // calls this.
  if (const auto number = size.number()) return *number;
  throw TypeError("unsupported operand type for +: " + size.kind_name() + " size");
}
double megabytes(const Json& size) { return megabytes(Value(size)); }

class ShelfPlannerImpl : public ShelfPlanner {
 public:
  ShelfPlannerImpl(std::shared_ptr<StoredTitlesQuery> stored_titles_query,
                   std::shared_ptr<RankedTitlesQuery> ranked_titles_query, std::shared_ptr<DiskGauge> disk_gauge,
                   std::shared_ptr<outside::VodClientAPI> vod_client)
      : stored_titles_query(std::move(stored_titles_query)),
        ranked_titles_query(std::move(ranked_titles_query)),
        disk_gauge(std::move(disk_gauge)),
        vod_client(std::move(vod_client)) {}

  std::optional<VodPriorityResult> execute() override {
    const double volume = disk_gauge->is_vod_volume_mounted() ? disk_gauge->get_vod_storage_free_space()
                                                              : disk_gauge->get_root_free_space();
    // Exactly 5 GiB free still passes (5 - 5 = 0), while 4.9 ends the run before any listing is
    // read or request sent.
    if (volume - SAFETY_MARGIN_SPACE < 0) {
      logging::root().info("Not enough space in vod storage");
      return std::nullopt;
    }
    // The round's listings share their parsing buffers.
    const listing::DecodeScope decoding;
    const std::vector<PriorityVod> priority_vods = ranked_titles_query->execute();
    const std::vector<LocalVod> local_vods = stored_titles_query->execute();
    std::vector<PriorityVod> chosen = vods_to_be_download(priority_vods, local_vods);
    // With nothing chosen the minimal listing is not fetched at all. An error from building the
    // text leaves execute before the cloud step.
    if (!chosen.empty()) vod_client->schedule_local_text(minimal_text(chosen));

    // The download request has already gone out by now, so a failure here is logged and the run
    // still returns its result.
    try {
      if (truthy(vod_client->availables())) vod_client->schedule_all("cloud");
      logging::root().info("Scheduling all vods in cloud");
    } catch (const std::exception& error) {
      logging::root().error("Error on scheduling all vods in cloud: " + text_form(error));
    }

    std::vector<Json> sizes;
    sizes.reserve(chosen.size());
    for (const PriorityVod& vod : chosen) sizes.push_back(vod.size.to_json());
    // Must come before the return below, which moves `chosen` away.
    const double total = calculate_total_size(sizes);
    return VodPriorityResult{.vods_to_be_download = std::move(chosen), .space_after_download = total};
  }

  // Names are interned to ids once, local names first, so that every name set below is an array.
  std::vector<PriorityVod> vods_to_be_download(const std::vector<PriorityVod>& priority_vods,
                                               const std::vector<LocalVod>& local_vods) override {
    std::vector<PriorityVod> result;
    // Only the storage budget gives up the margin: 20 GiB free leaves 15 to spend, while the root
    // budget starts at its full free space.
    double vod_storage_free_space = disk_gauge->get_vod_storage_free_space() - SAFETY_MARGIN_SPACE;
    double root_free_space = disk_gauge->get_root_free_space();
    // Without a mounted volume the 9 MB of assets are charged to the storage budget along with the
    // title; with one mounted they go to the root budget in the loop below.
    const int additional_size_mb = disk_gauge->is_vod_volume_mounted() ? 0 : EXTRA_SPACE_FOR_ASSETS;

    NameIds names(local_vods.size() + priority_vods.size());
    const std::vector<std::uint32_t> local_ids =
        intern_all(names, local_vods, [](const LocalVod& vod) -> const Value& { return vod.name; });
    // Has to be read before the priority names are interned. With three distinct local names the
    // ids are 0 to 2, so a priority title that is stored gets one of those and a new one gets 3 or
    // more.
    const std::uint32_t local_names = names.size();  // ids below it are local names
    const std::vector<std::uint32_t> priority_ids =
        intern_all(names, priority_vods, [](const PriorityVod& vod) -> const Value& { return vod.name_vod; });

    // Points into `priority_vods`, which outlives it; candidate_ids runs parallel to it.
    std::vector<const PriorityVod*> not_existing_locally;
    std::vector<std::uint32_t> candidate_ids;
    for (std::size_t i = 0; i < priority_vods.size(); ++i) {
      if (priority_ids[i] < local_names) continue;
      not_existing_locally.push_back(&priority_vods[i]);
      candidate_ids.push_back(priority_ids[i]);
    }

    std::vector<bool> chosen(names.size());
    for (std::size_t i = 0; i < not_existing_locally.size(); ++i) {
      const PriorityVod* vod = not_existing_locally[i];
      // Asked anew for each title: the root charge follows the mount state of the moment.
      if (disk_gauge->is_vod_volume_mounted()) root_free_space -= EXTRA_SPACE_FOR_ASSETS / 1024.0;
      // Megabytes to GiB: a 2039 MB title costs (2039 + 9) / 1024 = 2 GiB when the assets are
      // counted here.
      vod_storage_free_space -= (megabytes(vod->size) + additional_size_mb) / 1024.0;
      // The first title that does not fit ends the walk, so a smaller one further down never
      // overtakes it. Its charge stays in the budget, and the delete step relies on that negative
      // value: from 15 GiB, titles of 10240 and 8192 MB leave 5 and then -3, so only the first is
      // chosen.
      if (vod_storage_free_space < 0 || root_free_space < 0) break;
      result.push_back(*vod);
      chosen[candidate_ids[i]] = true;
    }
    // Judged by name id, so a second entry of a title already chosen does not count as remaining.
    const bool titles_remain =
        std::any_of(candidate_ids.begin(), candidate_ids.end(), [&](std::uint32_t id) { return !chosen[id]; });

    // Running out of root space alone deletes nothing, because the storage budget is then still at
    // zero or above.
    if (vod_storage_free_space < 0 && titles_remain) {
      // Marks the whole priority list, including titles already stored, so that no wanted title is
      // deleted to make room for another.
      std::vector<bool> priority_vods_by_name(names.size());
      for (std::uint32_t id : priority_ids) priority_vods_by_name[id] = true;
      // The names' list written as JSON text, in one buffer.
      std::string vods_to_exclude = "[";
      for (std::size_t i = 0; i < local_vods.size(); ++i) {
        const LocalVod& vod = local_vods[i];
        if (vod.location.is_text("cloud") || priority_vods_by_name[local_ids[i]]) continue;
        // Longer than the opening bracket means a name has already been written, so a comma is
        // due.
        if (vods_to_exclude.size() > 1) vods_to_exclude.push_back(',');
        vod.name.dump_to(vods_to_exclude);
      }
      vods_to_exclude.push_back(']');
      // A length of 2 is the empty list "[]", for which no request is sent.
      if (vods_to_exclude.size() > 2) vod_client->delete_text(std::move(vods_to_exclude));
    }
    return result;
  }

  Json to_minimal(const std::vector<PriorityVod>& vods_to_be_download) override {
    // Each minimal_by_name call asks the client again, so one index serves the whole loop.
    const ByName minimal = minimal_by_name();
    Json records = Json::array();
    for (const PriorityVod& vod : vods_to_be_download) {
      const Json* record = minimal.find(vod.name_vod.to_json());
      if (!record) throw LookupError(key_text(vod.name_vod));
      records.push_back(*record);
    }
    return records;
  }

  // What to_minimal returns, written as JSON text from the minimal listing in place: only the
  // chosen names are interned, and each minimal record is looked up among them.
  std::string minimal_text(const std::vector<PriorityVod>& vods_to_be_download) {
    NameIds wanted(vods_to_be_download.size());
    std::vector<std::uint32_t> wanted_ids;
    wanted_ids.reserve(vods_to_be_download.size());
    // A list or object as a name fails at its lookup, after the minimal records are read.
    for (const PriorityVod& vod : vods_to_be_download) {
      // kNone holds the place of a name that cannot be interned, keeping wanted_ids parallel to
      // the titles.
      wanted_ids.push_back(vod.name_vod.kind() == Value::Kind::structured ? NameIds::kNone : wanted.intern(vod.name_vod));
    }

    // The elements stored below refer into this document, so it must live until the last one is
    // dumped.
    const listing::Document minimal = vod_client->minimal_listing();
    // One slot for each distinct name: two chosen entries of the same name share a record, which
    // is then written twice.
    std::vector<std::optional<listing::Element>> record_by_id(wanted.size());
    // Flattened, so that the walk over each record's fields steps through the parser's tape inline.
    const auto find = [&](listing::Element record) __attribute__((flatten)) {
      const auto [name] = fields_of<1>(entry_object(record, "name"), {"name"});
      return wanted.find(name_in(name, "name"));
    };
    for (listing::Element record : list_of(minimal, "minimal")) {
      const std::uint32_t id = find(record);
      // A later record of the same name overwrites the earlier one, matching the last-wins rule of
      // minimal_by_name.
      if (id != NameIds::kNone) record_by_id[id] = record;
    }
    std::string text = "[";
    for (std::size_t i = 0; i < vods_to_be_download.size(); ++i) {
      const Value& name = vods_to_be_download[i].name_vod;
      if (wanted_ids[i] == NameIds::kNone) throw TypeError("a title name cannot be a " + name.kind_name());
      const std::optional<listing::Element>& record = record_by_id[wanted_ids[i]];
      // Throwing discards the partial text, so the list is sent complete or not at all.
      if (!record) throw LookupError(key_text(name));
      if (text.size() > 1) text.push_back(',');
      listing::dump_to(*record, text);
    }
    text.push_back(']');
    return text;
  }

  ByName minimal_by_name() override { return ByName(vod_client->minimal(), "minimal"); }

  double calculate_total_size(const std::vector<Json>& sizes) override {
    double total = 0;
    for (const Json& size : sizes) {
      // Nulls add nothing, and sizes of 1024 and 512 give 1.5; text still throws.
      if (!size.is_null()) total += megabytes(size) / 1024;
    }
    return total;
  }

 private:
  std::shared_ptr<StoredTitlesQuery> stored_titles_query;
  std::shared_ptr<RankedTitlesQuery> ranked_titles_query;
  std::shared_ptr<DiskGauge> disk_gauge;
  std::shared_ptr<outside::VodClientAPI> vod_client;
};

}  // namespace

std::shared_ptr<ShelfPlanner> make_shelf_planner(std::shared_ptr<StoredTitlesQuery> stored_titles_query,
                                                 std::shared_ptr<RankedTitlesQuery> ranked_titles_query,
                                                 std::shared_ptr<DiskGauge> disk_gauge,
                                                 std::shared_ptr<outside::VodClientAPI> vod_client) {
  return std::make_shared<ShelfPlannerImpl>(std::move(stored_titles_query), std::move(ranked_titles_query),
                                            std::move(disk_gauge), std::move(vod_client));
}

}  // namespace zorvex::vod
