// VodScheduler against a fake VOD service: what each answer makes the job log, send and wait.
#include "vod/scheduler/bulk_fetch_job.h"

#include "platform/errors.h"
#include "platform/http.h"
#include "platform/logging.h"
#include "platform/threads.h"
#include "tests/scheduler/scheduler_rig.h"
#include "tests/support/fake_service.h"
#include "tests/support/sleep_recorder.h"
#include "tests/support/stderr_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace zorvex::vod {
namespace {

namespace zt = zorvex::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using Lines = std::vector<std::string>;

// Request lines as the fake service reports them: method, path and query, without the host.
const std::string kSettingRequest = "GET /settings?key=automatic_vods_download";
const std::string kCleanupRequest = "DELETE /schedules/cleanup?status=FAILED";
const std::string kScheduleRequest = "POST /schedule-all?location=cloud";

std::string info(const std::string& message) { return zt::scheduler_line("INFO", message); }
std::string warning(const std::string& message) { return zt::scheduler_line("WARNING", message); }
std::string error(const std::string& message) { return zt::scheduler_line("ERROR", message); }

// Last line before the 3600-second sleep, for a setting that is false or absent as well as for one
// that could not be read.
const std::string kDisabled = warning("Automatic schedule all disabled. Skipping for 1 hour.");
const std::string kCleanupStart = info("[Cleanup] Starting cleanup for schedules with status 'FAILED'...");
// Ends where the error's own text begins. The tests match it with a `*` and use its length to cut
// that text out of a logged line.
const std::string kRequestErrorLine = error("[Cleanup] Request error while cleaning schedules with status 'FAILED': ");
// The second line is the message of kScheduled, so the two constants must be changed together;
// kCleaned pairs in the same way with the clean-up line `3 schedules removed`.
const Lines kScheduleLines = {info("Sending schedule all as cloud request"), info("12 vods scheduled")};
const Lines kRunEnd = {info("Automatic schedule all has been finished sucessfully."),
                       info("Next check will be run in 7 days.")};

// An empty part adds nothing, which lets a table leave its lines empty when no line is expected.
Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Each expected line matches whole, or by its start when it ends in '*'; "{port}" stands for
// `port`.
void expect_lines(const Lines& actual, const Lines& expected, int port) {
  // The matchers are compared one to one with the actual lines, so an extra, missing or swapped
  // line fails as well. With port 8080, an expected `at {port}: *` matches a line that starts with
  // `at 8080: `.
  std::vector<Matcher<const std::string&>> matchers;
  for (std::string line : expected) {
    if (auto at = line.find("{port}"); at != std::string::npos) line.replace(at, 6, std::to_string(port));
    if (line.ends_with('*')) {
      matchers.push_back(StartsWith(line.substr(0, line.size() - 1)));
    } else {
      matchers.push_back(line);
    }
  }
  EXPECT_THAT(actual, ElementsAreArray(matchers));
}

// Caps every time-out while alive, so a stalled answer times out at once.
struct CappedTimeouts {
  // 200 ms is well below the 3 s of the stalled answers, so the client gives up first. The cap
  // holds for the whole process, hence the destructor lifts it whatever `on` was.
  explicit CappedTimeouts(bool on) {
    if (on) http::cap_timeouts(200ms);
  }
  ~CappedTimeouts() { http::cap_timeouts(std::nullopt); }
};

// A fake VOD service and a settings module that names it, or a port that refuses connections.
struct Rig {
  // The members below are initialized before this body runs, so the service already has its port.
  // With `refused` the service still exists but the settings do not name it, and its empty request
  // list shows that nothing went there.
  explicit Rig(bool refused = false) {
    zt::expose_settings(*settings, "127.0.0.1", refused ? zt::refused_port() : service.port(), init_calls);
  }
  // Answers for the setting, clean-up and schedule-all requests.
  void script(zt::Answer setting, zt::Answer cleanup, zt::Answer schedule) {
    // Answers are picked by method and path; the query is not part of the key.
    service.on("GET", "/settings", std::move(setting));
    service.on("DELETE", "/schedules/cleanup", std::move(cleanup));
    service.on("POST", "/schedule-all", std::move(schedule));
  }
  // Builds straight from the settings object, without the module file; calling it twice gives two
  // schedulers that share one set of settings.
  std::shared_ptr<VodScheduler> make() { return make_vod_scheduler(settings); }

  zt::FakeService service;
  std::shared_ptr<modules::Module> settings = std::make_shared<modules::Module>(outside::kSettingsModule, false);
  std::shared_ptr<std::atomic<int>> init_calls = std::make_shared<std::atomic<int>>(0);
};

const zt::Answer kEnabled = zt::json_answer(200, R"({"automatic_vods_download": true})");
const zt::Answer kCleaned = zt::json_answer(200, R"({"message": "3 schedules removed"})");
const zt::Answer kScheduled = zt::json_answer(200, R"({"message": "12 vods scheduled"})");

// What one pass of the loop did.
struct Loop {
  Lines lines;   // the job's own lines
  Lines others;  // anything else written to standard error (traces)
  Lines requests;
  std::vector<long> sleeps;
  std::string escaped;  // kind of the error that ended execute(); empty when it reached a sleep
};

// Constructs a scheduler and runs execute() in this thread up to its first sleep, or until an
// error ends it. `after_construction` may change the settings in between.
Loop run_loop(Rig& rig, const std::function<void(Rig&)>& after_construction = {}) {
  // Each construction adds a handler, so without the reset the lines of a second case would be
  // written twice.
  logging::reset_for_tests();
  // Without a count the recorder ends the loop at the first sleep by throwing StopLoop, after
  // noting the seconds.
  zt::SleepRecorder sleeps;
  zt::StderrCapture capture;
  auto scheduler = rig.make();
  // The change falls between the settings read at construction and those read during the run,
  // which is how a test tells the two apart.
  if (after_construction) after_construction(rig);
  Loop loop;
  try {
    scheduler->execute();
  } catch (const zt::StopLoop&) {
  } catch (const std::exception& e) {
    // A StopLoop is taken by the branch above, so a pass that got as far as its sleep leaves
    // `escaped` empty.
    loop.escaped = error_kind(e);
  }
  capture.stop();
  for (const std::string& line : capture.lines()) {
    (line.starts_with("[AUTO-SCHEDULE] ") ? loop.lines : loop.others).push_back(line);
  }
  loop.requests = rig.service.request_lines();
  loop.sleeps = sleeps.seconds();
  return loop;
}

// Of these answers, the boolean false, an absent key and a failed read hold the run back. Null, 0,
// empty text and the text `false` let it go ahead, so the job looks for false itself and does not
// test for truth.
TEST(VodSchedulerTest, SettingAnswerDecidesBetweenHourlyWaitAndRun) {
  struct Case {
    const char* name;
    zt::Answer setting;
    bool service_down;
    Lines error_lines;  // before the hourly wait's line; unused when the run goes ahead
    bool runs;
  };
  const std::string setting_error = warning("Error on get automatic download setting: ");
  // The status 500 case carries `true` in its body to show that the status outweighs the body.
  // 1e400 is well-formed JSON but beyond a double, and counts as an unreadable answer.
  const Case cases[] = {
      {"false", zt::json_answer(200, R"({"automatic_vods_download": false})"), false, {}, false},
      {"absent key", zt::json_answer(200, R"({"automatic_vods_upload": true})"), false, {}, false},
      {"true", kEnabled, false, {}, true},
      {"null", zt::json_answer(200, R"({"automatic_vods_download": null})"), false, {}, true},
      {"zero", zt::json_answer(200, R"({"automatic_vods_download": 0})"), false, {}, true},
      {"empty text", zt::json_answer(200, R"({"automatic_vods_download": ""})"), false, {}, true},
      {"text false", zt::json_answer(200, R"({"automatic_vods_download": "false"})"), false, {}, true},
      {"status 500", zt::json_answer(500, R"({"automatic_vods_download": true})"), false,
       {setting_error + "500 Server Error: Internal Server Error for url: "
                        "http://127.0.0.1:{port}/settings?key=automatic_vods_download"},
       false},
      {"not JSON", zt::text_answer(200, "automatic_vods_download=true"), false, {setting_error + "*"}, false},
      {"number out of range", zt::json_answer(200, R"({"automatic_vods_download": 1e400})"), false,
       {setting_error + "*"}, false},
      {"JSON list", zt::json_answer(200, R"([{"automatic_vods_download": true}])"), false, {setting_error + "*"},
       false},
      {"service down", kEnabled, true, {setting_error + "*"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.service_down);
    rig.script(c.setting, kCleaned, kScheduled);
    const Loop loop = run_loop(rig);

    const int port = c.service_down ? 0 : rig.service.port();
    if (c.runs) {
      expect_lines(loop.lines, concat({{kCleanupStart, info("[Cleanup] 3 schedules removed")}, kScheduleLines, kRunEnd}),
                   port);
      EXPECT_EQ(loop.requests, (Lines{kSettingRequest, kCleanupRequest, kScheduleRequest}));
      EXPECT_EQ(loop.sleeps, std::vector<long>{604800});
    } else {
      expect_lines(loop.lines, concat({c.error_lines, {kDisabled}}), port);
      EXPECT_EQ(loop.requests, c.service_down ? Lines{} : Lines{kSettingRequest});
      EXPECT_EQ(loop.sleeps, std::vector<long>{3600});
    }
    EXPECT_EQ(loop.escaped, "");
    EXPECT_THAT(loop.others, IsEmpty());
    // The requests carry their parameters in the query, so a body of any kind is an error.
    for (const zt::RecordedRequest& request : rig.service.requests()) {
      EXPECT_EQ(request.body, "") << request.method << " " << request.target;
    }
  }
}

// A JSON list as the answer ends the thread with a TypeError, and a missing api_vod_ip with a
// LookupError; the other failures are logged and schedule-all still follows. Of the statuses tried
// only 200 counts as success: 202 and 204 are logged as errors, and 404 gets its own advice line.
TEST(VodSchedulerTest, CleanupAnswersAreLoggedAndOnlyUnusableOnesEndTheThread) {
  struct Case {
    const char* name;
    zt::Answer cleanup;
    Lines lines;             // the clean-up's lines
    Lines requests;          // as the fake service saw them
    const char* escaped;     // kind of the error ending the thread, "" when the run completes
    const char* trace_kind;  // the request error's trace ends with this kind, nullptr for no trace
    std::function<void(Rig&)> after_construction;
    bool capped = false;
  };
  const Lines full_run = {kSettingRequest, kCleanupRequest, kScheduleRequest};
  // A message that is null prints as `None`, one that is absent as `No message returned`. The
  // refused case moves the port after construction, so the clean-up alone fails to reach the fake
  // while the other two requests arrive.
  const Case cases[] = {
      {"200 with message", kCleaned, {kCleanupStart, info("[Cleanup] 3 schedules removed")}, full_run, "", nullptr, {}},
      {"200 without message", zt::json_answer(200, R"({"removed": 3})"),
       {kCleanupStart, info("[Cleanup] No message returned")}, full_run, "", nullptr, {}},
      {"200 with null message", zt::json_answer(200, R"({"message": null})"),
       {kCleanupStart, info("[Cleanup] None")}, full_run, "", nullptr, {}},
      {"204", zt::text_answer(204, ""), {kCleanupStart, error("[Cleanup] HTTP 204: ")}, full_run, "", nullptr, {}},
      {"202 with a body", zt::text_answer(202, "queued"), {kCleanupStart, error("[Cleanup] HTTP 202: queued")},
       full_run, "", nullptr, {}},
      {"404", zt::json_answer(404, R"({"detail": "Not Found"})"),
       {kCleanupStart, info("[Cleanup] Schedule Cleanup resource not found. Update 'vod' service and try again.")},
       full_run, "", nullptr, {}},
      {"500", zt::text_answer(500, "database is locked"),
       {kCleanupStart, error("[Cleanup] HTTP error 500: database is locked")}, full_run, "", nullptr, {}},
      {"stall past the read time-out", zt::stall_answer(3s),
       {kCleanupStart, error("[Cleanup] TIMEOUT while cleaning schedules with status 'FAILED' (waited up to 5 minutes)")},
       full_run, "", nullptr, {}, true},
      {"200 not JSON", zt::text_answer(200, "cleanup done"), {kCleanupStart, kRequestErrorLine + "*"}, full_run, "",
       "InvalidJson", {}},
      {"200 with a number out of range", zt::json_answer(200, R"({"message": 1e400})"),
       {kCleanupStart, kRequestErrorLine + "*"}, full_run, "", "InvalidJson", {}},
      {"refused connection", kCleaned, {kCleanupStart, kRequestErrorLine + "*"}, {kSettingRequest, kScheduleRequest},
       "", "ConnectionFailure",
       [](Rig& rig) { rig.settings->expose<Json>("api_vod_port", zt::refused_port()); }},
      {"200 JSON list", zt::json_answer(200, R"([{"message": "3 schedules removed"}])"), {kCleanupStart},
       {kSettingRequest, kCleanupRequest}, "TypeError", nullptr, {}},
      {"api_vod_ip gone", kCleaned, {}, {kSettingRequest}, "LookupError", nullptr,
       [](Rig& rig) { rig.settings->remove("api_vod_ip"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes effect in the stall case. The logged text speaks of 5 minutes whatever the cap, so it
    // reads the same after 200 ms.
    CappedTimeouts capped(c.capped);
    Rig rig;
    rig.script(kEnabled, c.cleanup, kScheduled);
    const Loop loop = run_loop(rig, c.after_construction);

    const bool completes = std::string(c.escaped).empty();
    // When the thread ends, the clean-up's lines are the last. With api_vod_ip gone there are
    // none, not even the starting line, so the address is read before that line is logged.
    expect_lines(loop.lines, completes ? concat({c.lines, kScheduleLines, kRunEnd}) : c.lines, rig.service.port());
    EXPECT_EQ(loop.requests, c.requests);
    EXPECT_EQ(loop.escaped, c.escaped);
    EXPECT_EQ(loop.sleeps, completes ? std::vector<long>{604800} : std::vector<long>{});
    if (c.trace_kind == nullptr) {
      EXPECT_THAT(loop.others, IsEmpty());
      continue;
    }
    // The trace follows the line and ends with the error it was logged with.
    auto logged = std::find_if(loop.lines.begin(), loop.lines.end(),
                               [](const std::string& line) { return line.starts_with(kRequestErrorLine); });
    ASSERT_NE(logged, loop.lines.end());
    ASSERT_THAT(loop.others, ::testing::Not(IsEmpty()));
    // For a logged line whose error text is `X`, the trace must close with `InvalidJson: X` or the
    // case's other kind. The parentheses join `: ` to a std::string first, as two plain character
    // pointers cannot be added.
    EXPECT_EQ(loop.others.back(), c.trace_kind + (": " + logged->substr(kRequestErrorLine.size())));
  }
}

// Calls _schedule_all() itself rather than execute(), so that its result can be seen: true for a
// 200 with a usable body, null for a 202 or a failure it logged, and no result when the error
// leaves the call.
TEST(VodSchedulerTest, ScheduleAllAnswersGiveTheirLinesAndResult) {
  struct Case {
    const char* name;
    zt::Answer answer;
    Lines lines;  // after "Sending schedule all as cloud request"
    Json result;
    const char* escaped = "";  // kind of the error leaving the call
    bool refused = false;
  };
  // A 404 or 409 is logged and swallowed, while 400 and 500 escape as HttpStatusError. The warning
  // shows the body's message if there is one, else the whole object in Python's notation, as in
  // `{'busy': True, 'since': 3}`, and for a body that is no JSON object the status and the raw
  // text.
  const Case cases[] = {
      {"200 with message", kScheduled, {info("12 vods scheduled")}, true},
      {"200 without message", zt::json_answer(200, R"({"count": 12})"), {info("None")}, true},
      {"202", zt::json_answer(202, R"({"message": "queued"})"), {info("Schedule all request sent.")}, nullptr},
      {"409 with message", zt::json_answer(409, R"({"message": "already running"})"),
       {warning("schedule_all HTTP already running")}, nullptr},
      {"409 without message", zt::json_answer(409, R"({"busy": true, "since": 3})"),
       {warning("schedule_all HTTP {'busy': True, 'since': 3}")}, nullptr},
      {"404 not JSON", zt::text_answer(404, "no such route"), {warning("schedule_all HTTP 404: no such route")},
       nullptr},
      {"404 JSON list", zt::json_answer(404, R"(["busy"])"), {warning(R"(schedule_all HTTP 404: ["busy"])")},
       nullptr},
      {"200 not JSON", zt::text_answer(200, "scheduled"), {warning("Error on schedule vods: *")}, nullptr},
      {"200 JSON list", zt::json_answer(200, R"(["scheduled"])"), {warning("Error on schedule vods: *")}, nullptr},
      {"500", zt::json_answer(500, R"({"message": "boom"})"), {}, nullptr, "HttpStatusError"},
      {"400", zt::json_answer(400, R"({"message": "bad location"})"), {}, nullptr, "HttpStatusError"},
      {"refused connection", kScheduled, {warning("Error on schedule vods: *")}, nullptr, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.refused);
    rig.service.on("POST", "/schedule-all", c.answer);
    logging::reset_for_tests();
    zt::StderrCapture capture;
    auto scheduler = rig.make();
    // Equal to neither true nor null, the two results expected below, so a result that was never
    // assigned cannot pass for one.
    Json result = "not returned";
    std::string escaped;
    try {
      result = scheduler->_schedule_all();
    } catch (const std::exception& e) {
      escaped = error_kind(e);
    }
    capture.stop();

    expect_lines(capture.lines(), concat({{info("Sending schedule all as cloud request")}, c.lines}), 0);
    EXPECT_EQ(escaped, c.escaped);
    if (escaped.empty()) {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(rig.service.request_lines(), c.refused ? Lines{} : Lines{kScheduleRequest});
  }
}

// The same kinds of answer seen from the whole run: a failure that _schedule_all() logged still
// leads to the finishing lines and the week's sleep, while a 500 ends the thread after the
// clean-up has been done.
TEST(VodSchedulerTest, RunCompletesAfterAHandledScheduleAllFailureAndEndsOnAnOtherStatus) {
  struct Case {
    const char* name;
    zt::Answer schedule;
    Lines lines;  // after "Sending schedule all as cloud request"
    bool completes;
    bool capped = false;
  };
  const Case cases[] = {
      {"409", zt::json_answer(409, R"({"message": "already running"})"),
       {warning("schedule_all HTTP already running")}, true},
      {"stall past the time-out", zt::stall_answer(3s), {warning("Error on schedule vods: *")}, true, true},
      {"500", zt::json_answer(500, R"({"message": "boom"})"), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CappedTimeouts capped(c.capped);
    Rig rig;
    rig.script(kEnabled, kCleaned, c.schedule);
    const Loop loop = run_loop(rig);

    const Lines head = {kCleanupStart, info("[Cleanup] 3 schedules removed"), info("Sending schedule all as cloud request")};
    expect_lines(loop.lines, c.completes ? concat({head, c.lines, kRunEnd}) : concat({head, c.lines}), 0);
    EXPECT_EQ(loop.escaped, c.completes ? "" : "HttpStatusError");
    EXPECT_EQ(loop.sleeps, c.completes ? std::vector<long>{604800} : std::vector<long>{});
  }
}

// The clean-up reads api_vod_ip and api_vod_port from the settings when it runs; the setting and
// schedule-all requests use the address taken at construction. Changing one of the two values in
// between shows which request follows.
TEST(VodSchedulerTest, CleanupFollowsTheSettingsWhileTheOtherRequestsKeepTheFirstAddress) {
  zt::FakeService moved;
  moved.on("DELETE", "/schedules/cleanup", kCleaned);
  struct Case {
    const char* name;
    std::function<void(Rig&)> change;
    bool to_moved;  // the clean-up goes to `moved` (a new port) rather than by a new host name
  };
  const Case cases[] = {
      {"api_vod_port", [&](Rig& rig) { rig.settings->expose<Json>("api_vod_port", moved.port()); }, true},
      {"api_vod_ip", [](Rig& rig) { rig.settings->expose<Json>("api_vod_ip", "localhost"); }, false},
  };
  // "<Host header> <request line>" for each request `service` saw.
  auto seen = [](const zt::FakeService& service) {
    Lines out;
    for (const zt::RecordedRequest& r : service.requests()) out.push_back(r.header("Host") + " " + r.method + " " + r.target);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `moved` is shared by the cases, and the second one expects it to have seen nothing.
    moved.clear_requests();
    Rig rig;
    rig.script(kEnabled, kCleaned, kScheduled);
    const Loop loop = run_loop(rig, c.change);
    ASSERT_EQ(loop.escaped, "");

    const std::string first = "127.0.0.1:" + std::to_string(rig.service.port()) + " ";
    // Both host names lead to the same fake in the api_vod_ip case, so the Host header is what
    // tells the addresses apart.
    const std::string cleanup_host = c.to_moved ? "127.0.0.1:" + std::to_string(moved.port()) + " "
                                                : "localhost:" + std::to_string(rig.service.port()) + " ";
    if (c.to_moved) {
      EXPECT_EQ(seen(rig.service), (Lines{first + kSettingRequest, first + kScheduleRequest}));
      EXPECT_EQ(seen(moved), Lines{cleanup_host + kCleanupRequest});
    } else {
      EXPECT_EQ(seen(rig.service),
                (Lines{first + kSettingRequest, cleanup_host + kCleanupRequest, first + kScheduleRequest}));
      EXPECT_THAT(seen(moved), IsEmpty());
    }
  }
}

// Two schedulers share one logger, and each adds its own handler, so the one warning of
// second->execute() is written twice. It does not pass on to the root, which would add a third
// line in the root's format.
TEST(VodSchedulerTest, EachConstructionAddsAHandlerAndNothingReachesTheRoot) {
  logging::reset_for_tests();
  logging::root().add_handler(logging::stderr_handler(logging::kRootFormat));
  logging::root().set_level(logging::Level::Info);
  Rig rig;
  rig.service.on("GET", "/settings", zt::json_answer(200, R"({"automatic_vods_download": false})"));
  zt::SleepRecorder sleeps;
  zt::StderrCapture capture;

  auto first = rig.make();
  auto second = rig.make();
  EXPECT_THROW(second->execute(), zt::StopLoop);
  // Shows that the root's handler works, so its silence about the job means something.
  logging::root().warning("root still writes");
  capture.stop();

  EXPECT_EQ(*rig.init_calls, 2);
  EXPECT_THAT(capture.lines(), ElementsAre(kDisabled, kDisabled, "WARNING:root:root still writes"));
}

// The two cases mark the order of construction: init first, then the handler, then the address
// settings. An init that throws leaves no handler, a missing api_vod_port leaves one.
TEST(VodSchedulerTest, ConstructionFailsWhenSettingsFail) {
  struct Case {
    const char* name;
    std::function<void(modules::Module&)> settings;
    const char* escaped;
    std::size_t handlers_left;  // the handler added before the settings were read stays
  };
  const Case cases[] = {
      {"init raises", [](modules::Module& m) {
         m.expose<outside::SettingsInit>("init", [] { throw ValueError("settings store unreadable"); });
       }, "ValueError", 0},
      {"no api_vod_port", [](modules::Module& m) {
         m.expose<outside::SettingsInit>("init", [] {});
         m.expose<Json>("api_vod_ip", "127.0.0.1");
       }, "LookupError", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Handlers outlast a failed construction, so the count has to start from zero in each case.
    logging::reset_for_tests();
    auto settings = std::make_shared<modules::Module>(outside::kSettingsModule, false);
    c.settings(*settings);
    std::string escaped;
    try {
      make_vod_scheduler(settings);
    } catch (const std::exception& e) {
      escaped = error_kind(e);
    }
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_EQ(logging::get_logger("vod.scheduler").handler_count(), c.handlers_left);
  }
}

TEST(VodSchedulerTest, StartTwiceRunsTwoOrdinaryThreadsOverOneInstance) {
  logging::reset_for_tests();
  Rig rig;
  // Held answers keep both threads in their first check while the test looks.
  rig.service.on("GET", "/settings", zt::stall_answer(500ms));
  zt::SleepRecorder sleeps;
  zt::StderrCapture capture;

  auto scheduler = rig.make();
  scheduler->start();
  scheduler->start();
  EXPECT_EQ(threads::ordinary_running(), 2u);
  scheduler.reset();  // the threads own the instance from here
  threads::wait_ordinary();
  capture.stop();

  // Each thread makes one pass: a request, the disabled line and the sleep at which the recorder
  // stops it.
  EXPECT_EQ(sleeps.seconds(), (std::vector<long>{3600, 3600}));
  EXPECT_EQ(rig.service.request_lines(), (Lines{kSettingRequest, kSettingRequest}));
  const Lines lines = capture.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kDisabled), 2);
  // StopLoop leaves execute() uncaught here, so each thread ends with a report of its own.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("Exception in thread Thread-") && line.ends_with(" (execute):");
                          }),
            2);
}

}  // namespace
}  // namespace zorvex::vod
