#include "platform/threads.h"

#include "platform/errors.h"
#include "platform/logging.h"

#include <cxxabi.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zorvex::threads {

namespace {

// The process's first thread, and any thread not started here, counts as ordinary.
thread_local bool t_is_daemon = false;

// Never destroyed: threads may still end while the process exits.
struct Ordinary {
  std::mutex mutex;
  std::condition_variable none_left;
  std::size_t running = 0;
  bool failed = false;
};

Ordinary& ordinary() {
  static auto* state = new Ordinary;
  return *state;
}

void ordinary_started() {
  std::lock_guard lock(ordinary().mutex);
  ++ordinary().running;
}

void ordinary_ended() {
  auto& state = ordinary();
  std::lock_guard lock(state.mutex);
  if (--state.running == 0) state.none_left.notify_all();
}

void ordinary_failed_now() {
  std::lock_guard lock(ordinary().mutex);
  ordinary().failed = true;
}

std::atomic<unsigned long> g_thread_counter{0};

struct SleepHook {
  std::mutex mutex;
  std::shared_ptr<const std::function<void(long)>> hook;
};

SleepHook& sleep_hook() {
  static auto* state = new SleepHook;
  return *state;
}

// Whether `body` ended normally.
bool run_body(const std::function<void()>& body, const std::string& name) {
  try {
    body();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
  } catch (...) {
    logging::write_whole(2, "Exception in thread " + name + ":\n" + format_trace(std::current_exception()) + "\n");
    return false;
  }
}

}  // namespace

void start(std::function<void()> body, const std::string& target, std::optional<bool> daemon) {
  const bool is_daemon = daemon.value_or(t_is_daemon);
  const std::string name = "Thread-" + std::to_string(++g_thread_counter) + " (" + target + ")";

  if (!is_daemon) ordinary_started();
  try {
    std::thread([body = std::move(body), name, is_daemon]() mutable {
      t_is_daemon = is_daemon;
      struct EndGuard {
        bool counted;
        ~EndGuard() {
          if (counted) ordinary_ended();
        }
      } guard{!is_daemon};
      // Noted before the thread counts as ended, so whoever waits for it sees the failure.
      if (!run_body(body, name) && !is_daemon) ordinary_failed_now();
      body = nullptr;  // what the body holds goes before the thread counts as ended
    }).detach();
  } catch (...) {
    if (!is_daemon) ordinary_ended();
    throw;
  }
}

void wait_ordinary() {
  auto& state = ordinary();
  std::unique_lock lock(state.mutex);
  state.none_left.wait(lock, [&] { return state.running == 0; });
}

std::size_t ordinary_running() {
  std::lock_guard lock(ordinary().mutex);
  return ordinary().running;
}

bool ordinary_failed() {
  std::lock_guard lock(ordinary().mutex);
  return ordinary().failed;
}

bool current_is_daemon() { return t_is_daemon; }

struct Lock::State {
  mutable std::mutex mutex;
  std::condition_variable released;
  bool held = false;
};

Lock::Lock() : state_(new State) {}

Lock::~Lock() { delete state_; }

bool Lock::acquire(bool blocking) {
  std::unique_lock lock(state_->mutex);
  if (!blocking && state_->held) return false;
  state_->released.wait(lock, [&] { return !state_->held; });
  state_->held = true;
  return true;
}

void Lock::release() {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->held) throw ValueError("release of an unlocked lock");
    state_->held = false;
  }
  state_->released.notify_one();
}

bool Lock::locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

void release_free_memory() {
  // Under a sanitizer its own allocator owns the heap, and glibc's trim would walk arenas that were
  // never set up.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  malloc_trim(0);
#endif
}

void sleep_seconds(long seconds) {
  if (seconds > 0) release_free_memory();
  std::shared_ptr<const std::function<void(long)>> hook;
  {
    auto& state = sleep_hook();
    std::lock_guard lock(state.mutex);
    hook = state.hook;
  }
  if (hook) {
    (*hook)(seconds);
  } else if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
}

void set_sleep_hook(std::function<void(long)> hook) {
  auto& state = sleep_hook();
  std::lock_guard lock(state.mutex);
  state.hook = hook ? std::make_shared<const std::function<void(long)>>(std::move(hook)) : nullptr;
}

}  // namespace zorvex::threads
