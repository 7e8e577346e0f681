/*
 * Chooses which ranked titles to download to local disk, taking them in ranked order until space
 * runs out, and passes the choice to the VOD client. execute() checks free space, runs both
 * queries, makes the choice, sends it, and then asks for cloud scheduling. Making the choice has a
 * side effect: when storage runs short it also asks the client to delete local titles that are not
 * ranked, and this happens before the new downloads are sent. Title sizes are in megabytes and are
 * divided by 1024 to match the free-space figures.
 */
#include "vod/shelf_planner.h"

#include "platform/logging.h"

#include <utility>

namespace zorvex::vod {

namespace {

// A size as arithmetic sees it: numbers and booleans pass, anything else (null, text) cannot be
// added to.
double megabytes(const Json& size) {
  // Json does not count a boolean as a number, so it needs a case of its own; true weighs 1
  // megabyte.
  if (size.is_boolean()) return size.get<bool>() ? 1.0 : 0.0;
  if (size.is_number()) return size.get<double>();
  throw TypeError("unsupported operand type for +: " + kind_name(size) + " size");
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
    // Free space exactly equal to the margin still passes. Below it, the method returns before any
    // query or client call is made.
    if (volume - SAFETY_MARGIN_SPACE < 0) {
      logging::root().info("Not enough space in vod storage");
      return std::nullopt;
    }
    const std::vector<PriorityVod> priority_vods = ranked_titles_query->execute();
    const std::vector<LocalVod> local_vods = stored_titles_query->execute();
    std::vector<PriorityVod> chosen = vods_to_be_download(priority_vods, local_vods);
    // With nothing chosen, both the request and the listing that to_minimal() fetches for it are
    // skipped.
    if (!chosen.empty()) vod_client->schedule_local(to_minimal(chosen));

    // The local downloads are already requested by now, so a failure here is only logged and the
    // result is still returned.
    try {
      if (truthy(vod_client->availables())) vod_client->schedule_all("cloud");
      logging::root().info("Scheduling all vods in cloud");
    } catch (const std::exception& error) {
      logging::root().error("Error on scheduling all vods in cloud: " + text_form(error));
    }

    std::vector<Json> sizes;
    sizes.reserve(chosen.size());
    // The sizes are copied out before chosen is moved into the result below.
    for (const PriorityVod& vod : chosen) sizes.push_back(vod.size);
    const double total = calculate_total_size(sizes);
    // space_after_download receives the summed size of the chosen titles, in units of 1024
    // megabytes.
    return VodPriorityResult{.vods_to_be_download = std::move(chosen), .space_after_download = total};
  }

  std::vector<PriorityVod> vods_to_be_download(const std::vector<PriorityVod>& priority_vods,
                                               const std::vector<LocalVod>& local_vods) override {
    std::vector<PriorityVod> result;
    double vod_storage_free_space = disk_gauge->get_vod_storage_free_space() - SAFETY_MARGIN_SPACE;
    double root_free_space = disk_gauge->get_root_free_space();
    // Without a mounted volume the extra space for assets is added to each title's charge against
    // storage. With one, the loop below charges it to the root disk.
    const int additional_size_mb = disk_gauge->is_vod_volume_mounted() ? 0 : EXTRA_SPACE_FOR_ASSETS;

    NameSet local_vods_names;
    local_vods_names.reserve(local_vods.size());
    for (const LocalVod& vod : local_vods) local_vods_names.insert(vod.name);

    // The pointers refer to elements of priority_vods, which stays unchanged during the call.
    std::vector<const PriorityVod*> not_existing_locally;
    for (const PriorityVod& vod : priority_vods) {
      if (!local_vods_names.contains(vod.name_vod)) not_existing_locally.push_back(&vod);
    }

    for (const PriorityVod* vod : not_existing_locally) {
      // Asked anew for each title: the root charge follows the mount state of the moment.
      if (disk_gauge->is_vod_volume_mounted()) root_free_space -= EXTRA_SPACE_FOR_ASSETS / 1024.0;
      vod_storage_free_space -= (megabytes(vod->size) + additional_size_mb) / 1024.0;
      // The charge is made before the test, so the balance stays negative when a title does not
      // fit, and the deletion step below relies on that. With 10 left and titles of 4096, 8192 and
      // 1024 megabytes on a mounted volume with ample root space, the balance goes to 6, then -2.
      // Only the first title is chosen, and the third is not tried although it would fit.
      if (vod_storage_free_space < 0 || root_free_space < 0) break;
      result.push_back(*vod);
    }

    NameSet chosen_names;
    for (const PriorityVod& vod : result) chosen_names.insert(vod.name_vod);
    bool titles_remain = false;
    for (const PriorityVod* vod : not_existing_locally) {
      // Compared by name, so a second entry for a title already chosen does not count as
      // remaining.
      if (!chosen_names.contains(vod->name_vod)) {
        titles_remain = true;
        break;
      }
    }

    // A shortage on the root disk alone deletes nothing.
    if (vod_storage_free_space < 0 && titles_remain) {
      NameSet priority_vods_by_name;
      priority_vods_by_name.reserve(priority_vods.size());
      // All ranked names are protected here, including those that did not fit in this run.
      for (const PriorityVod& vod : priority_vods) priority_vods_by_name.insert(vod.name_vod);
      Json vods_to_exclude = Json::array();
      for (const LocalVod& vod : local_vods) {
        // A location that is null or not a text counts as local, so such a title can be deleted.
        const bool in_cloud = vod.location.is_string() && vod.location.get_ref<const std::string&>() == "cloud";
        if (!in_cloud && !priority_vods_by_name.contains(vod.name)) vods_to_exclude.push_back(vod.name);
      }
      // One request carries all the names, however little space was lacking. The choice is not
      // extended with the space this may free.
      if (!vods_to_exclude.empty()) vod_client->delete_(vods_to_exclude);
    }
    return result;
  }

  Json to_minimal(const std::vector<PriorityVod>& vods_to_be_download) override {
    const ByName minimal = minimal_by_name();
    Json records = Json::array();
    for (const PriorityVod& vod : vods_to_be_download) {
      const Json* record = minimal.find(vod.name_vod);
      // One unknown name fails the whole conversion, so the client is not sent a partial list.
      if (!record) throw LookupError(key_text(vod.name_vod));
      records.push_back(*record);
    }
    return records;
  }

  // Each call asks the client again, which is why to_minimal() calls it once, ahead of its loop.
  ByName minimal_by_name() override { return ByName(vod_client->minimal(), "minimal"); }

  double calculate_total_size(const std::vector<Json>& sizes) override {
    double total = 0;
    for (const Json& size : sizes) {
      // A null size adds nothing here, whereas vods_to_be_download() raises TypeError for it:
      // 2048, null and 512 give 2.5.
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
