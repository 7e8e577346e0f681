#include "vod/shelf_planner.h"

#include "platform/logging.h"

#include <string>
#include <string_view>
#include <utility>

namespace zorvex::vod {

namespace {

// A size as arithmetic sees it: numbers and booleans pass, anything else (null, text) cannot be
// added to.
double megabytes(const Value& size) {
  if (const auto number = size.number()) return *number;
  throw TypeError("unsupported operand type for +: " + size.kind_name() + " size");
}
double megabytes(const Json& size) { return megabytes(Value(size)); }

// The names of these records (all texts), by view.
template <class Records, class Name>
TextSet names_of(const Records& records, Name name) {
  TextSet names;
  names.reserve(records.size());
  for (const auto& record : records) names.insert(name(record).text());
  return names;
}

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
    if (volume - SAFETY_MARGIN_SPACE < 0) {
      logging::root().info("Not enough space in vod storage");
      return std::nullopt;
    }
    const std::vector<PriorityVod> priority_vods = ranked_titles_query->execute();
    const std::vector<LocalVod> local_vods = stored_titles_query->execute();
    std::vector<PriorityVod> chosen = vods_to_be_download(priority_vods, local_vods);
    if (!chosen.empty()) vod_client->schedule_local_text(minimal_text(chosen));

    try {
      if (truthy(vod_client->availables())) vod_client->schedule_all("cloud");
      logging::root().info("Scheduling all vods in cloud");
    } catch (const std::exception& error) {
      logging::root().error("Error on scheduling all vods in cloud: " + text_form(error));
    }

    std::vector<Json> sizes;
    sizes.reserve(chosen.size());
    for (const PriorityVod& vod : chosen) sizes.push_back(vod.size.to_json());
    const double total = calculate_total_size(sizes);
    return VodPriorityResult{.vods_to_be_download = std::move(chosen), .space_after_download = total};
  }

  std::vector<PriorityVod> vods_to_be_download(const std::vector<PriorityVod>& priority_vods,
                                               const std::vector<LocalVod>& local_vods) override {
    std::vector<PriorityVod> result;
    double vod_storage_free_space = disk_gauge->get_vod_storage_free_space() - SAFETY_MARGIN_SPACE;
    double root_free_space = disk_gauge->get_root_free_space();
    const int additional_size_mb = disk_gauge->is_vod_volume_mounted() ? 0 : EXTRA_SPACE_FOR_ASSETS;

    const TextSet local_vods_names = names_of(local_vods, [](const LocalVod& vod) -> const Value& { return vod.name; });
    std::vector<const PriorityVod*> not_existing_locally;
    for (const PriorityVod& vod : priority_vods) {
      if (!local_vods_names.contains(vod.name_vod.text())) not_existing_locally.push_back(&vod);
    }

    for (const PriorityVod* vod : not_existing_locally) {
      // Asked anew for each title: the root charge follows the mount state of the moment.
      if (disk_gauge->is_vod_volume_mounted()) root_free_space -= EXTRA_SPACE_FOR_ASSETS / 1024.0;
      vod_storage_free_space -= (megabytes(vod->size) + additional_size_mb) / 1024.0;
      if (vod_storage_free_space < 0 || root_free_space < 0) break;
      result.push_back(*vod);
    }

    const TextSet chosen_names = names_of(result, [](const PriorityVod& vod) -> const Value& { return vod.name_vod; });
    bool titles_remain = false;
    for (const PriorityVod* vod : not_existing_locally) {
      if (!chosen_names.contains(vod->name_vod.text())) {
        titles_remain = true;
        break;
      }
    }

    if (vod_storage_free_space < 0 && titles_remain) {
      const TextSet priority_vods_by_name =
          names_of(priority_vods, [](const PriorityVod& vod) -> const Value& { return vod.name_vod; });
      // The names' list written as JSON text, in one buffer.
      std::string vods_to_exclude = "[";
      for (const LocalVod& vod : local_vods) {
        if (vod.location.is_text("cloud") || priority_vods_by_name.contains(vod.name.text())) continue;
        if (vods_to_exclude.size() > 1) vods_to_exclude.push_back(',');
        vod.name.dump_to(vods_to_exclude);
      }
      vods_to_exclude.push_back(']');
      if (vods_to_exclude.size() > 2) vod_client->delete_text(std::move(vods_to_exclude));
    }
    return result;
  }

  Json to_minimal(const std::vector<PriorityVod>& vods_to_be_download) override {
    const ByName minimal = minimal_by_name();
    Json records = Json::array();
    for (const PriorityVod& vod : vods_to_be_download) {
      const Json* record = minimal.find(vod.name_vod.text());
      if (!record) throw missing_title(vod);
      records.push_back(*record);
    }
    return records;
  }

  // What to_minimal returns, written as JSON text from the minimal listing in place.
  std::string minimal_text(const std::vector<PriorityVod>& vods_to_be_download) {
    const listing::Document minimal = vod_client->minimal_listing();
    const listing::Array records = list_of(minimal, "minimal");
    listing::TextMap<listing::Element> by_name;
    by_name.reserve(records.size());
    for (listing::Element record : records) {
      const auto [name] = fields_of<1>(entry_object(record, "name"), {"name"});
      by_name.insert_or_assign(name_text(name, "name"), record);
    }
    std::string text = "[";
    for (const PriorityVod& vod : vods_to_be_download) {
      const auto found = by_name.find(vod.name_vod.text());
      if (found == by_name.end()) throw missing_title(vod);
      if (text.size() > 1) text.push_back(',');
      listing::dump_to(found->second, text);
    }
    text.push_back(']');
    return text;
  }

  static LookupError missing_title(const PriorityVod& vod) {
    return LookupError("'" + std::string(vod.name_vod.text()) + "'");
  }

  ByName minimal_by_name() override { return ByName(vod_client->minimal(), "minimal"); }

  double calculate_total_size(const std::vector<Json>& sizes) override {
    double total = 0;
    for (const Json& size : sizes) {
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
