// Priority download planner: one run weighs the free space, chooses the priority titles that fit,
// asks for unneeded local titles to be deleted when the VOD storage runs out, and sends the
// scheduling requests. One planner is used by one thread (the planner runner's).
#pragma once

#include "outside/client.h"
#include "platform/module.h"
#include "platform/values.h"
#include "vod/planner/disk_gauge.h"
#include "vod/planner/ranked_titles_query.h"
#include "vod/planner/stored_titles_query.h"
#include "vod/planner/title_index.h"

#include <memory>
#include <optional>
#include <vector>

namespace zorvex::vod {

inline constexpr const char* kShelfPlannerModule = "zorvex.vod.shelf_planner";

// Megabytes of assets counted for each title.
inline constexpr int EXTRA_SPACE_FOR_ASSETS = 9;
// GiB kept free on the VOD storage.
inline constexpr int SAFETY_MARGIN_SPACE = 5;

struct VodPriorityResult {
  std::vector<PriorityVod> vods_to_be_download;  // in priority order
  double space_after_download;                   // GiB: the chosen titles' sizes over 1024
};

class ShelfPlanner {
 public:
  virtual ~ShelfPlanner() = default;
  // One run; nothing when the storage is already below the safety margin.
  virtual std::optional<VodPriorityResult> execute() = 0;
  // The candidates not stored locally that fit, in priority order; may send one delete.
  virtual std::vector<PriorityVod> vods_to_be_download(const std::vector<PriorityVod>& priority_vods,
                                                       const std::vector<LocalVod>& local_vods) = 0;
  // The client's minimal record of each title, in the same order; a LookupError for a title
  // without one.
  virtual Json to_minimal(const std::vector<PriorityVod>& vods_to_be_download) = 0;
  // The client's minimal records by name; the last record of a name wins.
  virtual ByName minimal_by_name() = 0;
  // The sum of the sizes over 1024, nulls left out.
  virtual double calculate_total_size(const std::vector<Json>& sizes) = 0;
};

using ShelfPlannerClass =
    modules::Factory<ShelfPlanner, std::shared_ptr<StoredTitlesQuery>, std::shared_ptr<RankedTitlesQuery>,
                     std::shared_ptr<DiskGauge>, std::shared_ptr<outside::VodClientAPI>>;
using VodPriorityResultClass = modules::Factory<VodPriorityResult, std::vector<PriorityVod>, double>;

// The collaborators in declaration order.
std::shared_ptr<ShelfPlanner> make_shelf_planner(std::shared_ptr<StoredTitlesQuery> stored_titles_query,
                                                 std::shared_ptr<RankedTitlesQuery> ranked_titles_query,
                                                 std::shared_ptr<DiskGauge> disk_gauge,
                                                 std::shared_ptr<outside::VodClientAPI> vod_client);

}  // namespace zorvex::vod
