// Threads, the lock any thread may release, and the one sleep call of every job. An error that
// escapes a thread's body is reported on standard error and ends that thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zorvex::threads {

// Starts a thread running `body`, named "Thread-N (<target>)" in reports. Without `daemon`, the
// thread is of the starting thread's kind (the process's first thread is ordinary). The host
// waits for ordinary threads before it exits; daemon threads keep nothing alive.
// An exception that leaves `body` is written to standard error as
// "Exception in thread Thread-N (<target>):" and its trace.
void start(std::function<void()> body, const std::string& target, std::optional<bool> daemon = std::nullopt);

// Blocks until no ordinary thread started through start() is running.
void wait_ordinary();
// Ordinary threads started through start() that are still running.
std::size_t ordinary_running();
// Whether an ordinary thread started through start() has ended with an uncaught error.
bool ordinary_failed();
// Whether the calling thread is a daemon thread.
bool current_is_daemon();

// A binary lock not tied to a thread: one thread may acquire it and another release it.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // Waits while the lock is held (blocking) or returns false at once (not blocking).
  bool acquire(bool blocking = true);
  // Releases a held lock; a ValueError when it is not held.
  void release();
  bool locked() const;

 private:
  struct State;
  State* state_;
};

// Sleeps whole seconds, or calls the test hook instead when one is set. A wait first gives the
// memory the allocator keeps freed back to the system, so that a round's peak is not held for the
// whole wait (the hook replaces only the waiting).
void sleep_seconds(long seconds);
// Gives the allocator's freed memory, in every arena, back to the system.
void release_free_memory();
// Tests: replace the sleep (an empty function restores the real one). Set before threads start.
void set_sleep_hook(std::function<void(long)> hook);

}  // namespace zorvex::threads
