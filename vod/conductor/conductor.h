// The orchestrator: main sets the root logger to INFO, logs one line, then builds and starts every
// job in a fixed order and returns without waiting. Runs in the caller's thread.
#pragma once

#include "outside/jobs.h"
#include "platform/logging.h"
#include "vod/planner/shelf_planner_runner.h"
#include "vod/refetch/refetch_runner.h"
#include "vod/scheduler/bulk_fetch_job.h"
#include "vod/sweeper/stale_title_sweeper.h"

namespace zorvex::vod {

// The job classes the conductor took at its initialisation, in the order main starts them.
struct ConductorJobs {
  outside::VodClass Vod;
  outside::BackupClass Backup;
  outside::VerifyTitleClass VerifyTitle;
  ShelfPlannerRunnerClass ShelfPlannerRunner;
  RefetchRunnerClass RefetchRunner;
  VodSchedulerClass VodScheduler;
  VerifyUnavailableVodsClass VerifyUnavailableVods;
};

// The first constructor or start call that fails ends main with its error; the jobs started
// before it keep running and the later ones are never built.
void conductor_main(const ConductorJobs& jobs, logging::Logger& logger);

}  // namespace zorvex::vod
