// The sweeper's module over in-process stand-ins of the settings module and the service client:
// loading, construction, the class lock, the logger, and errors the real client cannot produce.
#include "platform/errors.h"
#include "platform/logging.h"
#include "tests/support/sleep_recorder.h"
#include "tests/support/stderr_capture.h"
#include "tests/sweeper/sweeper_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace zorvex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SweeperOverFakes : public ::testing::Test {
 protected:
  void SetUp() override { outside->serve_settings_and_client(); }
  std::shared_ptr<FakeOutside> outside = std::make_shared<FakeOutside>();
};

TEST_F(SweeperOverFakes, LoadingCreatesAFreeLockAndRunsNothing) {
  StderrCapture capture;
  auto sweeper = load_sweeper();
  // The lock belongs to the module, so it exists before any sweeper is constructed.
  EXPECT_FALSE(sweeper_lock(*sweeper)->locked());
  EXPECT_THAT(outside->calls(), IsEmpty());
  EXPECT_EQ(capture.text(), "");
  // Loading adds no log handler; constructing a sweeper does, as the doubled lines in later cases
  // show.
  EXPECT_EQ(logging::get_logger("VerifyUnavailableVods").handler_count(), 0u);
}

// One case per process: a client module, once loaded, stays loaded.
struct MissingName {
  const char* name;
  std::function<void(modules::Module&)> client;
  // Text that the ImportError's message must contain.
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const MissingName& c, std::ostream* out) { *out << c.name; }

class SweeperLoading : public ::testing::TestWithParam<MissingName> {};

// The settings are served in full, so only the client module can make the load fail.
TEST_P(SweeperLoading, FailsWhenTheClientLacksWhatItTakes) {
  auto outside = std::make_shared<FakeOutside>();
  outside->serve_settings();
  modules::add_in_process(outside::kClientModule, GetParam().client);
  try {
    load_sweeper();
    // Reached only when nothing was thrown. The try block stands in for EXPECT_THROW because the
    // message is checked as well.
    ADD_FAILURE() << "loading succeeded";
  } catch (const ImportError& error) {
    EXPECT_THAT(error.what(), HasSubstr(GetParam().message));
  }
  // A failed load must not leave the module registered as loaded.
  EXPECT_FALSE(modules::is_loaded("zorvex.vod.stale_title_sweeper"));
}

// The first two cases each expose one of the two names and expect the other to be reported. Null
// values will do, since loading fails before anything is built from them. The generator's names
// become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Client, SweeperLoading,
    ::testing::Values(
        MissingName{"NoEnv",
                    [](modules::Module& m) { m.expose<outside::VodClientAPIClass>("VodClientAPI", nullptr); },
                    "cannot import name 'Env' from 'zorvex.vod.client'"},
        MissingName{"NoVodClientAPI", [](modules::Module& m) { m.expose<outside::EnvClass>("Env", nullptr); },
                    "cannot import name 'VodClientAPI' from 'zorvex.vod.client'"},
        MissingName{"VodClientAPIOfAnotherType",
                    [](modules::Module& m) {
                      // Env is present here, so the failure can only come from VodClientAPI.
                      m.expose<outside::EnvClass>("Env", nullptr);
                      // The name exists but holds an int: a wrong type is reported just like a
                      // missing name.
                      m.expose<int>("VodClientAPI", 1);
                    },
                    "cannot import name 'VodClientAPI' from 'zorvex.vod.client'"}),
    [](const ::testing::TestParamInfo<MissingName>& info) { return info.param.name; });

TEST_F(SweeperOverFakes, ConstructionInitialisesSettingsThenBuildsItsClient) {
  auto sweeper = load_sweeper();
  make_sweeper(*sweeper);
  make_sweeper(*sweeper);
  // The second construction repeats the whole sequence: neither the settings' initialisation nor
  // the client is shared between sweepers.
  EXPECT_THAT(outside->calls(),
              ElementsAre("init", "Env", "VodClientAPI", "init", "Env", "VodClientAPI"));
}

TEST_F(SweeperOverFakes, SettingsErrorLeavesTheConstructor) {
  outside->init = [] { throw ValueError("settings broken"); };
  auto sweeper = load_sweeper();
  EXPECT_THROW(make_sweeper(*sweeper), ValueError);
  // The constructor stops at init, so neither Env nor VodClientAPI is reached.
  EXPECT_THAT(outside->calls(), ElementsAre("init"));
  // The handler must not be added before the settings are ready, or a failed construction would
  // leave it on the logger.
  EXPECT_EQ(logging::get_logger("VerifyUnavailableVods").handler_count(), 0u);
}

TEST_F(SweeperOverFakes, DeletionErrorsTheServiceCannotGive) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string line;
  };
  // The exception's type picks the prefix: HttpStatusError gives "HTTP error", even with a null
  // response to look at, and any other standard exception gives "Unexpected error".
  const Case cases[] = {
      {"status error without a response",
       [] { throw HttpStatusError("409 Client Error: Conflict for url: x", nullptr); },
       sweeper_line("WARNING", "HTTP error scheduling delete: 409 Client Error: Conflict for url: x")},
      {"an error foreign to the platform", [] { throw std::runtime_error("out of memory"); },
       sweeper_line("WARNING", "Unexpected error scheduling delete: out of memory")},
  };
  outside->local_vods = [] { return Json::parse(R"([{"name": "a", "available": false}])"); };
  auto sweeper = make_sweeper(*load_sweeper());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outside->delete_ = [&c](const Json&) { c.raise(); };
    StderrCapture capture;
    // Runs the pass in the test thread, so an exception that got past the sweeper would fail the
    // test here.
    sweeper->verify_and_schedule();
    EXPECT_THAT(sweeper_lines(capture),
                ElementsAre(sweeper_line("INFO", "Starting verification task."),
                            sweeper_line("INFO", "Found 1 unavailable vod(s). Scheduling delete."),
                            c.line));
  }
}

TEST_F(SweeperOverFakes, DeletingAnEmptyListStillSendsIt) {
  auto sweeper = make_sweeper(*load_sweeper());
  StderrCapture capture;
  sweeper->delete_vods(Json::array());
  // delete_vods does not skip an empty list: the call goes out and the log counts 0. Leaving the
  // deletion out when nothing is unavailable is up to verify_and_schedule.
  EXPECT_EQ(outside->calls().back(), "delete []");
  EXPECT_THAT(sweeper_lines(capture), ElementsAre(sweeper_line("INFO", "Scheduled delete for 0 vod(s).")));
}

TEST_F(SweeperOverFakes, StartingWhileAWorkerRunsOnlyWarns) {
  // Holds the first worker inside its listing, so that it still has the lock while the other
  // starts are tried.
  Gate listing;
  outside->local_vods = [&listing] {
    listing.pass();
    return Json::array();
  };
  auto module = load_sweeper();
  auto lock = sweeper_lock(*module);
  // The first sleep throws StopLoop, so the worker ends after one pass.
  SleepRecorder sleeps(1);
  StderrCapture capture;
  auto first = make_sweeper(*module);
  first->start_thread();
  // Without this wait the checks below would race with the worker: its arrival shows that it has
  // the lock and has begun its pass.
  ASSERT_TRUE(listing.wait_arrival());
  EXPECT_TRUE(lock->locked());

  const std::string busy = sweeper_line("WARNING", "Another verification thread is already running.");
  first->start_thread();
  EXPECT_THAT(sweeper_lines(capture),
              ElementsAre(sweeper_line("INFO", "Starting verification task."), busy));

  // Another instance meets the same lock (and adds its handler: its warning shows twice).
  auto second = make_sweeper(*module);
  second->start_thread();
  // Three warnings in all: one from the first sweeper's second start, then one start by the second
  // sweeper written by two handlers.
  EXPECT_THAT(sweeper_lines(capture),
              ElementsAre(sweeper_line("INFO", "Starting verification task."), busy, busy, busy));

  listing.open();
  ASSERT_TRUE(sleeps.wait_for(1));
  // The sleep is recorded before StopLoop unwinds the worker, so the lock may still be held for a
  // moment after wait_for returns.
  ASSERT_TRUE(wait_free(*lock));
  auto calls = outside->calls();
  // Three starts but one listing: the two refused ones never began a pass.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "local_vods"), 1);
  // 86400 seconds: one day between passes.
  EXPECT_THAT(sleeps.seconds(), ElementsAre(86400));
}

TEST_F(SweeperOverFakes, SecondConstructionDoublesEveryLineAndNoneReachesTheRoot) {
  logging::basic_config();
  // The root would print Info records that reached it, so a line passed up from the sweeper's
  // logger would show in the capture.
  logging::root().set_level(logging::Level::Info);
  outside->local_vods = [] { return Json::parse(R"([{"name": "a", "available": false}])"); };
  auto module = load_sweeper();
  auto sweeper = make_sweeper(*module);
  // The sweeper is dropped at once, but the handler it added stays on the shared logger.
  make_sweeper(*module);
  StderrCapture capture;
  sweeper->verify_and_schedule();
  // Both handlers write a record before the next one is logged, so the copies are adjacent: three
  // messages give six lines, in pairs.
  std::vector<std::string> twice;
  for (const char* message : {"Starting verification task.", "Found 1 unavailable vod(s). Scheduling delete.",
                              "Scheduled delete for 1 vod(s)."}) {
    twice.insert(twice.end(), 2, sweeper_line("INFO", message));
  }
  // Compares every captured line, unfiltered, so an extra line from the root's handler would fail
  // the test.
  EXPECT_EQ(capture.lines(), twice);
}

}  // namespace
}  // namespace zorvex::testing
