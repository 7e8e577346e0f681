// The unavailable-title sweeper: once a day, asks the node's VOD service client for the deletion
// of every local title it marks as not available. Construction and start_thread run in the
// caller's thread; the passes run in one daemon worker, at most one per process (the class lock).
#pragma once

#include "outside/client.h"
#include "platform/module.h"
#include "platform/threads.h"
#include "platform/values.h"

#include <memory>

namespace zorvex::vod {

class VerifyUnavailableVods {
 public:
  virtual ~VerifyUnavailableVods() = default;
  // The client's local titles, or an empty list when it has none or the listing fails.
  virtual Json get_vods() = 0;
  // The names of the local titles whose "available" counts as false, duplicates kept.
  virtual Json get_unavailable_vods() = 0;
  // One deletion request for `vod_ids` (a list of names); failures are logged, not raised.
  virtual void delete_vods(const Json& vod_ids) = 0;
  // One pass: find the unavailable titles and ask for their deletion.
  virtual void verify_and_schedule() = 0;
  // Starts the worker unless one already runs; returns at once.
  virtual void start_thread() = 0;
  // The worker's body: a pass every 86400 seconds until an error ends it; frees the class lock.
  virtual void _thread_task() = 0;
};

using VerifyUnavailableVodsClass = modules::Factory<VerifyUnavailableVods>;

// What the module took at its initialisation, shared by every instance.
struct SweeperParts {
  std::shared_ptr<modules::Module> settings;
  outside::EnvClass Env;
  outside::VodClientAPIClass VodClientAPI;
  std::shared_ptr<threads::Lock> LOCK;
};

// Builds one sweeper over `parts`: initialises the settings, then makes its own Env, client and
// logger handler. Errors of any of these reach the caller.
std::shared_ptr<VerifyUnavailableVods> make_verify_unavailable_vods(const SweeperParts& parts);

}  // namespace zorvex::vod
