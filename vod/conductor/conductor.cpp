#include "vod/conductor/conductor.h"

namespace zorvex::vod {

void conductor_main(const ConductorJobs& jobs, logging::Logger& logger) {
  logger.set_level(logging::Level::Info);
  logger.info("orchestrator starting");

  // Each job is started before the next is built; main keeps none of them.
  auto vod = jobs.Vod();
  vod->iniciaThread();
  auto backup = jobs.Backup();
  backup->iniciaThread();
  auto verify_complete_list = jobs.VerifyTitle();
  verify_complete_list->start_thread();
  auto shelf_planner = jobs.ShelfPlannerRunner();
  shelf_planner->start();
  auto refetch_runner = jobs.RefetchRunner();
  refetch_runner->start();
  auto scheduler_thread = jobs.VodScheduler();
  scheduler_thread->start();
  auto verify_unavailable_vods = jobs.VerifyUnavailableVods();
  verify_unavailable_vods->start_thread();
}

}  // namespace zorvex::vod
