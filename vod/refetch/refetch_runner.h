// The reschedule runner: builds two separate client chains (one for the artwork gap query, one for
// the image reschedule) and runs a reschedule at once and then every 86400 seconds.
// Threads: constructed and started in the caller's thread; execute() runs in the one ordinary
// thread that start() creates, which alone uses the chains afterwards.
#pragma once

#include "vod/refetch/artwork_gap_query.h"
#include "vod/refetch/image_refetch.h"

#include <memory>

namespace zorvex::vod {

inline constexpr const char* kRefetchRunnerModule = "zorvex.vod.refetch_runner";

// Seconds from the end of one run to the start of the next.
inline constexpr long kRefetchInterval = 86400;

class RefetchRunner {
 public:
  virtual ~RefetchRunner() = default;
  virtual std::shared_ptr<ArtworkGapQuery> artwork_gap_query() const = 0;
  virtual std::shared_ptr<ImageRefetch> image_refetch() const = 0;
  // Starts the runner's thread and returns at once; the thread keeps the runner alive.
  virtual void start() = 0;
  // The thread's loop; it leaves only by an error, which ends the thread.
  virtual void execute() = 0;
};

// The classes the runner builds its chains from, as taken from their modules.
struct RefetchRunnerClasses {
  ArtworkGapQueryClass artwork_gap_query;
  EnvClass env;
  VodClientAPIClass vod_client_api;
  ImageRefetchClass image_refetch;
};

// Builds both chains in this thread; an error of either Env leaves here.
std::shared_ptr<RefetchRunner> make_refetch_runner(const RefetchRunnerClasses& classes);

// The class as the module exposes it, under "RefetchRunner".
using RefetchRunnerClass = modules::Factory<RefetchRunner>;

}  // namespace zorvex::vod
