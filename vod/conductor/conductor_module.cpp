// Entry of zorvex.vod.conductor: loads every job module in order, sets up root logging, and
// exposes main (called at once when the host runs this module as its main program).
#include "platform/logging.h"
#include "platform/module.h"
#include "vod/conductor/conductor.h"

#include <functional>

using namespace zorvex;

ZORVEX_MODULE_INIT {
  vod::ConductorJobs jobs;
  jobs.Backup = modules::take<outside::BackupClass>("zorvex.vod.backup", "Backup");
  jobs.RefetchRunner = modules::take<vod::RefetchRunnerClass>("zorvex.vod.refetch_runner", "RefetchRunner");
  jobs.VerifyTitle = modules::take<outside::VerifyTitleClass>("zorvex.vod.storage", "VerifyTitle");
  jobs.Vod = modules::take<outside::VodClass>("zorvex.vod.vod", "Vod");
  jobs.ShelfPlannerRunner =
      modules::take<vod::ShelfPlannerRunnerClass>("zorvex.vod.shelf_planner_runner", "ShelfPlannerRunner");
  jobs.VodScheduler = modules::take<vod::VodSchedulerClass>("zorvex.vod.bulk_fetch_job", "VodScheduler");
  jobs.VerifyUnavailableVods =
      modules::take<vod::VerifyUnavailableVodsClass>("zorvex.vod.stale_title_sweeper", "VerifyUnavailableVods");

  logging::basic_config();
  logging::Logger* logger = &logging::root();
  module.expose<logging::Logger*>("logger", logger);

  std::function<void()> main = [jobs, logger] { vod::conductor_main(jobs, *logger); };
  module.expose<std::function<void()>>("main", main);
  if (module.is_main()) main();
}
