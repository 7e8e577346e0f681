// Planner runner: builds the planner's object graph over one service client and runs the planner
// at once and then every 86400 seconds in an ordinary thread of its own, while the environment's
// priority_sync is on. Built in the caller's thread, then used by its own thread alone.
#pragma once

#include "outside/client.h"
#include "platform/module.h"
#include "vod/planner/disk_gauge.h"
#include "vod/planner/ranked_titles_query.h"
#include "vod/planner/shelf_planner.h"
#include "vod/planner/stored_titles_query.h"

#include <memory>

namespace zorvex::vod {

inline constexpr const char* kShelfPlannerRunnerModule = "zorvex.vod.shelf_planner_runner";

class ShelfPlannerRunner {
 public:
  virtual ~ShelfPlannerRunner() = default;
  // Starts the job's thread (not a daemon) and returns at once; the thread keeps the runner alive.
  virtual void start() = 0;
  // The thread's body: returns at once when priority_sync counts as false, else runs, logs and
  // sleeps until an error ends it.
  virtual void execute() = 0;
};

using ShelfPlannerRunnerClass = modules::Factory<ShelfPlannerRunner>;

// The classes the runner builds its graph from, as the module took them.
struct ShelfPlannerRunnerParts {
  ShelfPlannerClass ShelfPlanner;
  outside::VodClientAPIClass VodClientAPI;
  outside::EnvClass Env;
  DiskGaugeClass DiskGauge;
  StoredTitlesQueryClass StoredTitlesQuery;
  RankedTitlesQueryClass RankedTitlesQuery;
};

// Builds the Env, one client, both queries over it, a gauge and the planner; errors of any of
// them reach the caller.
std::shared_ptr<ShelfPlannerRunner> make_shelf_planner_runner(const ShelfPlannerRunnerParts& parts);

}  // namespace zorvex::vod
