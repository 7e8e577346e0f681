// The weekly automatic scheduler: while the node's automatic-download setting reads exactly false
// it re-checks it every hour; otherwise it clears failed schedules and asks the VOD service to
// schedule every title from the cloud, then waits a week.
// Threads: constructed in the caller's thread; start() runs the loop in a thread of its own.
#pragma once

#include "platform/module.h"
#include "platform/values.h"

#include <memory>
#include <string>

namespace zorvex::vod {

class VodScheduler {
 public:
  virtual ~VodScheduler() = default;

  // The service's automatic_vods_download value unchanged; false when absent or unreadable.
  virtual Json _should_download() = 0;
  // Asks the service to drop its schedules in `status`; request failures are logged, not raised.
  virtual void _cleanup_schedules(const std::string& status) = 0;
  // true after a 200 answer whose body is an object, otherwise null.
  virtual Json _schedule_all() = 0;
  // The thread's loop; leaves only by an error.
  virtual void execute() = 0;
  // Starts one more thread running execute() over this instance and returns at once.
  virtual void start() = 0;
};

using VodSchedulerClass = modules::Factory<VodScheduler>;

// Calls the settings module's init, joins the process-wide "vod.scheduler" logger with one more
// standard-error handler, and fixes the service address from the settings. Whatever init or
// reading the settings raises leaves the call.
std::shared_ptr<VodScheduler> make_vod_scheduler(std::shared_ptr<modules::Module> settings);

}  // namespace zorvex::vod
