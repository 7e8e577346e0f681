// Replaces the platform sleep for one test: records the seconds asked for and ends a job loop by
// throwing StopLoop once the given number of sleeps has been asked for. Restores the real sleep
// when it goes. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace zorvex::testing {

// Thrown from the fake sleep to end a job's loop; not a zorvex::Error, so no job handler takes it.
struct StopLoop : std::runtime_error {
  StopLoop() : std::runtime_error("test stopped the loop") {}
};

class SleepRecorder {
 public:
  // Throws StopLoop at sleep number `stop_after` (1: the first sleep throws).
  explicit SleepRecorder(std::size_t stop_after = 1);
  ~SleepRecorder();
  SleepRecorder(const SleepRecorder&) = delete;
  SleepRecorder& operator=(const SleepRecorder&) = delete;

  // Runs `action` in the sleeping thread at each sleep, before it is recorded. Set before the
  // sleeping thread starts.
  void on_each_sleep(std::function<void()> action);

  std::vector<long> seconds() const;
  // Waits until at least `count` sleeps were asked for; false on `timeout_ms`.
  bool wait_for(std::size_t count, int timeout_ms = 10000) const;

 private:
  void on_sleep(long seconds);
  std::size_t stop_after_;
  std::function<void()> action_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<long> seconds_;
};

}  // namespace zorvex::testing
