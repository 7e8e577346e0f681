/*
 * Exercises starting and waiting for threads, a lock that one thread can take and another release,
 * and a sleep that tests can replace. Started threads are either ordinary or daemon, and
 * wait_ordinary blocks for the ordinary ones, which also keeps locals captured by reference alive
 * long enough. An exception leaving a thread's body becomes a report on standard error, and the
 * sleep recorder relies on this to end endless job loops. The sleep hook acts on all threads, so
 * it has to be removed before the objects it refers to are gone.
 */
#include "platform/threads.h"

#include "platform/errors.h"
#include "tests/support/kept_free_memory.h"
#include "tests/support/sleep_recorder.h"
#include "tests/support/stderr_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <thread>

namespace zorvex::threads {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using zorvex::testing::free_memory_is_measurable;
using zorvex::testing::FreedBlocks;
using zorvex::testing::SleepRecorder;
using zorvex::testing::StderrCapture;
using zorvex::testing::StopLoop;

TEST(ThreadsTest, ThrowingBodyEndsItsThreadOnly) {
  struct Case {
    const char* name;
    std::function<void()> body;
    // Used as part of a regular expression, which is why the parentheses are escaped.
    std::string report;  // the lines after "Exception in thread ...:"
  };
  const Case cases[] = {
      {"our error", [] { throw ValueError("bad id"); },
       "Traceback \\(most recent call last\\):\nValueError: bad id\n"},
      {"standard error", [] { throw std::out_of_range("index 3"); },
       "Traceback \\(most recent call last\\):\nstd::out_of_range: index 3\n"},
      {"not a standard exception", [] { throw 42; },
       "Traceback \\(most recent call last\\):\nint: \\(not a standard exception\\)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> thrower_done;
    // The "other" thread waits on this, so it can only set its flag after the throwing body has
    // been left. That proves the process and its remaining threads go on.
    const std::shared_future<void> thrower_ended = thrower_done.get_future().share();
    std::atomic<bool> other_went_on{false};
    StderrCapture capture;
    start(
        [&] {
          thrower_ended.wait();  // outlives the throwing thread
          other_went_on = true;
        },
        "other");
    start(
        [&, body = c.body] {
          // The destructor runs while the exception unwinds the body. A plain set_value after
          // body() would not be reached, and the other thread would wait forever.
          struct Signal {
            std::promise<void>& done;
            ~Signal() { done.set_value(); }
          } signal{thrower_done};
          body();
        },
        "execute");
    // Has to come before the capture stops, so that the report is already written, and before the
    // locals used by both threads are destroyed.
    wait_ordinary();
    capture.stop();
    EXPECT_TRUE(other_went_on);
    EXPECT_EQ(ordinary_running(), 0u);
    // The thread number is left open because it differs from case to case. The match covers the
    // whole captured text, so extra output fails as well.
    const std::regex report("Exception in thread Thread-[0-9]+ \\(execute\\):\n" + c.report);
    EXPECT_TRUE(std::regex_match(capture.text(), report)) << capture.text();
  }
}

TEST(ThreadsTest, WaitOrdinaryWaitsForOrdinaryThreadsOnly) {
  Lock daemon_gate;
  // The test thread holds the gate, so the daemon's own acquire blocks until the release further
  // down.
  daemon_gate.acquire();
  std::atomic<bool> daemon_ended{false};
  start(
      [&] {
        daemon_gate.acquire();
        daemon_ended = true;
      },
      "daemon", true);
  std::atomic<bool> ordinary_ended{false};
  start(
      [&] {
        // Keeps the thread running long enough for the count of one to be seen and for
        // wait_ordinary to have something to wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ordinary_ended = true;
      },
      "ordinary", false);
  EXPECT_EQ(ordinary_running(), 1u);

  wait_ordinary();
  EXPECT_TRUE(ordinary_ended);
  // The daemon is still blocked at the gate here, so wait_ordinary returned without waiting for
  // it.
  EXPECT_FALSE(daemon_ended);
  EXPECT_EQ(ordinary_running(), 0u);

  daemon_gate.release();
  // wait_ordinary does not cover a daemon, so its end is polled for, up to 500 times 10 ms, or 5
  // seconds. The daemon uses the gate and the flag by reference and has to finish before they go
  // out of scope.
  for (int i = 0; i < 500 && !daemon_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(daemon_ended);
}

TEST(ThreadsTest, KindIsInheritedUnlessGiven) {
  EXPECT_FALSE(current_is_daemon());
  struct Case {
    const char* name;
    bool parent_daemon;
    // Empty means that the child is started without a choice and takes the kind of the thread that
    // starts it, not a fixed default.
    std::optional<bool> child_flag;
    bool child_daemon;
  };
  const Case cases[] = {
      {"daemon starts without flag", true, std::nullopt, true},
      {"ordinary starts without flag", false, std::nullopt, false},
      {"daemon starts ordinary", true, false, false},
      {"ordinary starts daemon", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<bool> child_kind;
    start([&] { start([&] { child_kind.set_value(current_is_daemon()); }, "child", c.child_flag); }, "parent",
          c.parent_daemon);
    auto kind = child_kind.get_future();
    // The wait is bounded because the child may be a daemon, or may not start at all, and a plain
    // get would then hang the test.
    ASSERT_EQ(kind.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(kind.get(), c.child_daemon);
    wait_ordinary();  // the promise outlives every thread that may touch it
  }
}

TEST(LockTest, AnotherThreadMayRelease) {
  Lock lock;
  EXPECT_FALSE(lock.locked());
  EXPECT_TRUE(lock.acquire());
  EXPECT_TRUE(lock.locked());
  // The calling thread already holds the lock, so it is not recursive: a non-blocking attempt
  // returns false at once, where a blocking one would wait for a release by another thread.
  EXPECT_FALSE(lock.acquire(false));

  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lock.release();
  });
  EXPECT_TRUE(lock.acquire());  // blocks until the other thread releases
  releaser.join();
  EXPECT_TRUE(lock.locked());
  lock.release();
  EXPECT_FALSE(lock.locked());

  try {
    lock.release();
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "release of an unlocked lock");
  }
}

TEST(SleepTest, HookReplacesTheSleep) {
  std::vector<long> asked;
  // The hook refers to a local vector, so it must be cleared before this test returns.
  set_sleep_hook([&](long seconds) { asked.push_back(seconds); });
  const auto before = std::chrono::steady_clock::now();
  sleep_seconds(86400);
  sleep_seconds(3600);
  // The two calls ask for 25 hours in total, so finishing within 5 seconds shows that neither of
  // them really slept.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_THAT(asked, ElementsAre(86400, 3600));
  set_sleep_hook(nullptr);
  sleep_seconds(0);
  // After the hook is cleared the zero-second sleep is no longer recorded, and the count stays at
  // two.
  EXPECT_EQ(asked.size(), 2u);
}

TEST(SleepTest, RecorderEndsAJobLoop) {
  StderrCapture capture;
  {
    // The third sleep is recorded and then throws StopLoop, which is the only way out of the loop
    // below. The inner scope removes the recorder after wait_ordinary, once the job thread no
    // longer sleeps through it.
    SleepRecorder recorder(3);
    start(
        [] {
          for (;;) sleep_seconds(604800);
        },
        "execute");
    EXPECT_TRUE(recorder.wait_for(3));
    wait_ordinary();
    EXPECT_THAT(recorder.seconds(), ElementsAre(604800, 604800, 604800));
  }
  capture.stop();
  EXPECT_THAT(capture.text(), MatchesRegex("Exception in thread Thread-[0-9]+ \\(execute\\):\n(.|\n)*StopLoop: "
                                           "test stopped the loop\n"));
  // The real sleep is back.
  EXPECT_NO_THROW(sleep_seconds(0));
}

// A job thread that freed a large round's memory holds none of it while it waits.
TEST(SleepTest, AWaitGivesFreedMemoryBackFirst) {
  if (!free_memory_is_measurable()) GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
  constexpr std::size_t kRound = 32u << 20;
  for (long seconds : {86400L, 604800L, 3600L, 1L}) {
    SCOPED_TRACE(seconds);
    SleepRecorder sleeps;
    // Filled inside the job thread, so that the memory is freed by the same thread that goes to
    // sleep afterwards.
    std::optional<FreedBlocks> round;
    std::size_t before_sleep = 0, in_sleep = 0;
    // Measured from inside the sleep call, so the memory has to be given back before the wait
    // begins, not when it ends.
    sleeps.on_each_sleep([&] { in_sleep = round->resident_bytes(); });
    StderrCapture capture;  // the recorder's stop ends the thread with a report
    start(
        [&] {
          round.emplace(kRound);
          before_sleep = round->resident_bytes();
          sleep_seconds(seconds);
        },
        "execute");
    wait_ordinary();
    capture.stop();
    // Of the 32 MiB, at least 28.8 MiB must still be resident before the sleep; otherwise there
    // would be nothing to give back and the next check would prove nothing. During the sleep less
    // than 8 MiB may remain, which leaves room for the 4 MiB of pages that hold a used block.
    EXPECT_GE(before_sleep, kRound * 9 / 10);  // the allocator kept the freed pages
    EXPECT_LT(in_sleep, kRound / 4);            // one page in eight holds a block in use
  }
}

}  // namespace
}  // namespace zorvex::threads
