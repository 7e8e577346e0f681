// The zorvex.vod.bulk_fetch_job module: loads the settings module and exposes VodScheduler.
// Threads: initialised once, under the host's loading lock.
#include "outside/settings.h"
#include "platform/module.h"
#include "vod/scheduler/bulk_fetch_job.h"

namespace {

std::shared_ptr<zorvex::modules::Module> settings;

}  // namespace

ZORVEX_MODULE_INIT {
  namespace modules = zorvex::modules;
  settings = modules::load(zorvex::outside::kSettingsModule);
  module.expose<zorvex::vod::VodSchedulerClass>("VodScheduler",
                                                [] { return zorvex::vod::make_vod_scheduler(settings); });
}
