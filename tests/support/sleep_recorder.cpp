/*
 * Every sleep the code under test asks for reaches on_sleep through the platform's hook. It runs
 * the optional action, records the seconds under the mutex, wakes the waiters and, once enough
 * sleeps are in, throws StopLoop into the sleeping thread.
 */
#include "tests/support/sleep_recorder.h"

#include "platform/threads.h"

#include <chrono>
#include <utility>

namespace zorvex::testing {

SleepRecorder::SleepRecorder(std::size_t stop_after) : stop_after_(stop_after) {
  threads::set_sleep_hook([this](long seconds) { on_sleep(seconds); });
}

SleepRecorder::~SleepRecorder() { threads::set_sleep_hook(nullptr); }

std::vector<long> SleepRecorder::seconds() const {
  std::lock_guard lock(mutex_);
  return seconds_;
}

bool SleepRecorder::wait_for(std::size_t count, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return seconds_.size() >= count; });
}

void SleepRecorder::on_each_sleep(std::function<void()> action) { action_ = std::move(action); }

void SleepRecorder::on_sleep(long seconds) {
  // Runs before the mutex is taken, so the action may call seconds() without deadlocking.
  if (action_) action_();
  std::size_t asked;
  {
    std::lock_guard lock(mutex_);
    seconds_.push_back(seconds);
    asked = seconds_.size();
  }
  changed_.notify_all();
  // Thrown after the notification, so wait_for also sees the sleep that ends the loop. With
  // stop_after 2 the first sleep returns and the second throws, as does any later one.
  if (asked >= stop_after_) throw StopLoop();
}

}  // namespace zorvex::testing
