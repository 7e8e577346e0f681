/*
 * Wires one client into both queries and the planner during construction, so building errors
 * surface before a thread exists. Once started, the thread alternates a planner run with a fixed
 * sleep, and nothing in the loop catches an error.
 */
#include "vod/planner/shelf_planner_runner.h"

#include "platform/logging.h"
#include "platform/threads.h"
#include "platform/values.h"

namespace zorvex::vod {

namespace {

constexpr long kRunInterval = 86400;

class ShelfPlannerRunnerImpl : public ShelfPlannerRunner,
                               public std::enable_shared_from_this<ShelfPlannerRunnerImpl> {
 public:
  // Initializers run in the order the fields are declared: the client needs env and the planner
  // needs the client, so the declarations must keep that order.
  explicit ShelfPlannerRunnerImpl(const ShelfPlannerRunnerParts& parts)
      : env(parts.Env()), vod_client(parts.VodClientAPI(env)), shelf_planner(build_planner(parts, vod_client)) {}

  void start() override {
    // shared_from_this needs a shared_ptr owner already in place, so start cannot be called from
    // the constructor.
    threads::start([self = shared_from_this()] { self->execute(); }, "execute");
  }

  void execute() override {
    logging::basic_config();
    logging::Logger& logger = logging::root();
    // Read once, before the loop; switching it off later does not stop a running job.
    if (!truthy(env->priority_sync())) return;
    for (;;) {
      shelf_planner->execute();
      logger.info("ShelfPlannerRunner starting");
      threads::sleep_seconds(kRunInterval);
    }
  }

 private:
  static std::shared_ptr<ShelfPlanner> build_planner(const ShelfPlannerRunnerParts& parts,
                                                     const std::shared_ptr<outside::VodClientAPI>& client) {
    auto stored_titles_query = parts.StoredTitlesQuery(client);
    auto ranked_titles_query = parts.RankedTitlesQuery(client);
    auto disk_gauge = parts.DiskGauge();
    return parts.ShelfPlanner(stored_titles_query, ranked_titles_query, disk_gauge, client);
  }

  std::shared_ptr<outside::Env> env;
  std::shared_ptr<outside::VodClientAPI> vod_client;
  std::shared_ptr<ShelfPlanner> shelf_planner;
};

}  // namespace

std::shared_ptr<ShelfPlannerRunner> make_shelf_planner_runner(const ShelfPlannerRunnerParts& parts) {
  return std::make_shared<ShelfPlannerRunnerImpl>(parts);
}

}  // namespace zorvex::vod
