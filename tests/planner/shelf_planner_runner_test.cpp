// The planner runner over fake classes: the graph it builds, the switch read once in its thread,
// the run-log-sleep loop and the thread's life.
#include "platform/logging.h"
#include "platform/threads.h"
#include "tests/planner/planner_fakes.h"
#include "tests/support/kept_free_memory.h"
#include "tests/support/sleep_recorder.h"
#include "tests/support/stderr_capture.h"
#include "vod/planner/shelf_planner_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>

namespace zorvex::vod {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zorvex::testing::CallLog;
using zorvex::testing::FakeClient;
using zorvex::testing::FakeGauge;
using zorvex::testing::SleepRecorder;
using zorvex::testing::StderrCapture;

// Answers the switch with any JSON value and logs each read, which lets the tests show that it is
// read once per thread and not once per run.
class FakeEnv : public outside::Env {
 public:
  FakeEnv(Json value, std::shared_ptr<CallLog> log) : value_(std::move(value)), log_(std::move(log)) {}
  Json priority_sync() const override {
    log_->add("env.priority_sync");
    return value_;
  }

 private:
  Json value_;
  std::shared_ptr<CallLog> log_;
};

// Runs `on_execute` for each run; only execute is ever called by the runner.
class FakePlanner : public ShelfPlanner {
 public:
  // The log is shared with the other fakes, so runs appear in one sequence with the switch read.
  // An empty on_execute is allowed and means that a run does nothing.
  FakePlanner(std::shared_ptr<CallLog> log, std::function<void()> on_execute)
      : log_(std::move(log)), on_execute_(std::move(on_execute)) {}
  std::optional<VodPriorityResult> execute() override {
    log_->add("planner.execute");
    if (on_execute_) on_execute_();
    return std::nullopt;
  }
  // This and the overrides below throw rather than return something empty, so an unexpected call
  // cannot pass unnoticed.
  std::vector<PriorityVod> vods_to_be_download(const std::vector<PriorityVod>&, const std::vector<LocalVod>&) override {
    throw Error("not used");
  }
  Json to_minimal(const std::vector<PriorityVod>&) override { throw Error("not used"); }
  ByName minimal_by_name() override { throw Error("not used"); }
  double calculate_total_size(const std::vector<Json>&) override { throw Error("not used"); }

 private:
  std::shared_ptr<CallLog> log_;
  std::function<void()> on_execute_;
};

// The classes the module would have taken, building fakes and logging each construction.
struct FakeClasses {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  // Read when Env is built, as on_execute is when the planner is built. Both must be set before
  // the parts are handed to make_shelf_planner_runner; later changes have no effect on that
  // runner.
  Json priority_sync = true;
  std::function<void()> on_execute;
  std::shared_ptr<outside::Env> env;
  std::shared_ptr<outside::VodClientAPI> client;
  std::vector<std::shared_ptr<outside::VodClientAPI>> clients_given;  // stored, ranked, planner

  // The functions capture this object by pointer, so it has to stay alive for as long as the
  // runner may call them.
  ShelfPlannerRunnerParts parts() {
    ShelfPlannerRunnerParts p;
    p.Env = [this] {
      log->add("new Env");
      // Keeps the environment as well as returning it, so that the client's construction can check
      // it was given this very object.
      return env = std::make_shared<FakeEnv>(priority_sync, log);
    };
    p.VodClientAPI = [this](std::shared_ptr<outside::Env> given) {
      log->add(given == env ? "new VodClientAPI(env)" : "new VodClientAPI(?)");
      return client = std::make_shared<FakeClient>(log);
    };
    p.StoredTitlesQuery = [this](std::shared_ptr<outside::VodClientAPI> given) {
      log->add("new StoredTitlesQuery");
      clients_given.push_back(given);
      // The queries are real, over the fake client. Since that client writes to the same log, a
      // query that made a request while being built would show up there.
      return make_stored_titles_query(given);
    };
    p.RankedTitlesQuery = [this](std::shared_ptr<outside::VodClientAPI> given) {
      log->add("new RankedTitlesQuery");
      clients_given.push_back(given);
      return make_ranked_titles_query(given);
    };
    p.DiskGauge = [this] {
      log->add("new DiskGauge");
      return std::make_shared<FakeGauge>(0, 0, std::vector<bool>{true}, log);
    };
    p.ShelfPlanner = [this](std::shared_ptr<StoredTitlesQuery> stored, std::shared_ptr<RankedTitlesQuery> ranked,
                            std::shared_ptr<DiskGauge> gauge, std::shared_ptr<outside::VodClientAPI> given) {
      // A null argument changes the logged text, so the exact comparison of calls fails without a
      // check of its own.
      log->add(std::string("new ShelfPlanner") + (stored && ranked && gauge ? "" : " with a missing part"));
      clients_given.push_back(given);
      return std::make_shared<FakePlanner>(log, on_execute);
    };
    return p;
  }
};

class ShelfPlannerRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::root().set_level(logging::Level::Info); }
};

// The exact list proves two things: the order of construction, and that building reads no switch,
// sends no request and asks the gauge nothing, as each of these would add an entry.
TEST_F(ShelfPlannerRunnerTest, BuildsOneGraphOverOneClientAndDoesNothingElse) {
  FakeClasses classes;
  auto runner = make_shelf_planner_runner(classes.parts());
  EXPECT_THAT(classes.log->calls(),
              ElementsAre("new Env", "new VodClientAPI(env)", "new StoredTitlesQuery", "new RankedTitlesQuery",
                          "new DiskGauge", "new ShelfPlanner"));
  ASSERT_EQ(classes.clients_given.size(), 3u);
  for (const auto& given : classes.clients_given) EXPECT_EQ(given, classes.client);
  // Logging is set up only once the runner is started, not while it is built.
  EXPECT_FALSE(logging::root().has_handlers());
}

// Covers the JSON values that count as false: false, null, both zeros and the empty string, array
// and object.
TEST_F(ShelfPlannerRunnerTest, FalseLikeSwitchEndsTheThreadAtOnce) {
  const Json values[] = {false, nullptr, 0, 0.0, "", Json::array(), Json::object()};
  for (const Json& value : values) {
    SCOPED_TRACE(text_form(value));
    FakeClasses classes;
    classes.priority_sync = value;
    SleepRecorder sleeps;
    StderrCapture err;
    make_shelf_planner_runner(classes.parts())->start();
    threads::wait_ordinary();
    err.stop();
    EXPECT_EQ(classes.log->count("env.priority_sync"), 1u);
    EXPECT_EQ(classes.log->count("planner.execute"), 0u);
    // The switch read is the last thing logged, so the thread touches neither client, gauge nor
    // planner after it.
    EXPECT_EQ(classes.log->calls().back(), "env.priority_sync");
    EXPECT_THAT(sleeps.seconds(), IsEmpty());
    EXPECT_EQ(err.text(), "");
    // Starting the runner sets up a log handler even when the switch is off, and the count is
    // still one on each later pass of this loop.
    EXPECT_EQ(logging::root().handler_count(), 1u);
  }
}

// The values show that the switch is judged by truth and need not be a boolean: a number other
// than zero and a non-empty string also turn the loop on.
TEST_F(ShelfPlannerRunnerTest, TrueLikeSwitchRunsLogsAndSleepsADay) {
  const Json values[] = {true, 2, "yes"};
  for (const Json& value : values) {
    SCOPED_TRACE(text_form(value));
    FakeClasses classes;
    classes.priority_sync = value;
    SleepRecorder sleeps(3);  // the third sleep ends the loop
    StderrCapture err;
    make_shelf_planner_runner(classes.parts())->start();
    threads::wait_ordinary();
    err.stop();
    EXPECT_EQ(classes.log->count("env.priority_sync"), 1u);
    EXPECT_EQ(classes.log->count("planner.execute"), 3u);
    // A day is 24 * 60 * 60 = 86400 seconds, asked for in one sleep after each run.
    EXPECT_THAT(sleeps.seconds(), ElementsAre(86400, 86400, 86400));
    auto lines = err.lines();
    // Three starting lines, one per run, and at least one more from the error that the third sleep
    // raises to end the loop.
    ASSERT_GE(lines.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], "INFO:root:ShelfPlannerRunner starting");
    EXPECT_THAT(lines[3], HasSubstr("(execute):"));  // the test's stop ends the thread
  }
}

// A run whose large answers were freed holds none of their memory through the day's sleep.
TEST_F(ShelfPlannerRunnerTest, TheDaysSleepHoldsNoneOfTheRunsFreedMemory) {
  if (!testing::free_memory_is_measurable()) GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
  constexpr std::size_t kRun = 32u << 20;
  FakeClasses classes;
  std::optional<testing::FreedBlocks> run;
  std::size_t after_run = 0, in_sleep = 0;
  classes.on_execute = [&] {
    // The blocks belong to the test's variable and not to the callback, so they still exist when
    // the sleep hook measures them. They are made on the runner's own thread, as a real run's
    // answers would be.
    run.emplace(kRun);
    after_run = run->resident_bytes();
  };
  SleepRecorder sleeps;
  // Measured from inside the sleep, so the memory must have been given back before the sleep
  // begins.
  sleeps.on_each_sleep([&] { in_sleep = run->resident_bytes(); });
  StderrCapture err;
  make_shelf_planner_runner(classes.parts())->start();
  threads::wait_ordinary();
  err.stop();
  EXPECT_THAT(sleeps.seconds(), ElementsAre(86400));
  // This guards the test itself: if the freed pages had already gone by the end of the run, the
  // next check would prove nothing. Of 32 MiB, at least about 28.8 must still be resident.
  EXPECT_GE(after_run, kRun * 9 / 10);  // the allocator kept the freed pages
  // The blocks in use pin about 32 / 8 = 4 MiB, so the limit of 8 MiB leaves room for them but not
  // for the freed pages.
  EXPECT_LT(in_sleep, kRun / 4);          // one page in eight holds a block in use
}

// The starting line is written after a run returns, so a run that throws leaves neither that line
// nor a sleep, and there is no second try.
TEST_F(ShelfPlannerRunnerTest, FailingFirstRunEndsTheThreadBeforeAnyLine) {
  FakeClasses classes;
  classes.on_execute = [] { throw ConnectionFailure("refused"); };
  SleepRecorder sleeps;
  StderrCapture err;
  make_shelf_planner_runner(classes.parts())->start();
  threads::wait_ordinary();
  err.stop();
  EXPECT_EQ(classes.log->count("planner.execute"), 1u);
  EXPECT_THAT(sleeps.seconds(), IsEmpty());
  EXPECT_THAT(err.text(), ::testing::Not(HasSubstr("ShelfPlannerRunner starting")));
  EXPECT_THAT(err.text(), HasSubstr("Exception in thread"));
  EXPECT_THAT(err.text(), HasSubstr("refused"));
}

TEST_F(ShelfPlannerRunnerTest, ThreadIsOrdinaryAndKeepsTheRunnerAlive) {
  FakeClasses classes;
  std::promise<void> dropped;
  std::shared_future<void> caller_dropped = dropped.get_future().share();
  std::weak_ptr<ShelfPlannerRunner> watch;
  // Both flags start at the opposite of what is expected, so a run that never happens fails the
  // checks too.
  std::atomic<bool> alive_in_run{false}, daemon_in_run{true};
  classes.on_execute = [&] {
    // Holds the run until the test has let go of its own pointer. Without this wait, the test's
    // reference could be what keeps the runner alive.
    caller_dropped.wait();
    alive_in_run = !watch.expired();
    daemon_in_run = threads::current_is_daemon();
  };
  SleepRecorder sleeps;
  logging::basic_config();  // a handler already there: no second one
  StderrCapture err;
  {
    auto runner = make_shelf_planner_runner(classes.parts());
    // Set before start, so the thread never reads watch while it is being assigned.
    watch = runner;
    runner->start();
  }
  // Comes after the block that owns the runner has closed; from here only the thread can be
  // keeping it alive.
  dropped.set_value();
  threads::wait_ordinary();
  err.stop();
  EXPECT_TRUE(alive_in_run);
  EXPECT_FALSE(daemon_in_run);
  // Once the thread has ended nothing holds the runner any more, so the thread's reference was the
  // last one.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(logging::root().handler_count(), 1u);
  EXPECT_EQ(err.lines().front(), "INFO:root:ShelfPlannerRunner starting");
}

}  // namespace
}  // namespace zorvex::vod
