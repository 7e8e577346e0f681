// The sweeper's module with the real service client and settings modules, against a fake local
// VOD service on loopback: what each pass lists, deletes and logs, and how its worker ends.
#include "outside/client_endpoints.h"
#include "platform/http.h"
#include "tests/support/fake_service.h"
#include "tests/support/sleep_recorder.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/vod_service_script.h"
#include "tests/sweeper/sweeper_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace zorvex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Also expected after a failed fetch, which the pass treats like an empty listing.
const std::string kNone = sweeper_line("INFO", "No unavailable vods found.");

// Runs the real module against the fake service. SetUp writes the settings file, routes the
// service's address and scripts the deletion before it loads the module and constructs the
// sweeper, so nothing the sweeper needs is missing when it starts.
class SweeperOverTheService : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("usr/local/etc/vod/varnel.yml", "priority_sync: false\n");
    route_local_vod_service(fake_);
    script_accepting_requests(fake_);
    module_ = load_sweeper();
    lock_ = sweeper_lock(*module_);
    sweeper_ = make_sweeper(*module_);
  }

  // Starts a worker and waits until its first sleep has ended it; the sweeper's lines of it.
  std::vector<std::string> run_worker() {
    StderrCapture capture;
    // The recorder keeps sleeps from earlier workers, so the wait is for one more than there were:
    // after two passes it waits for the third. Waiting for a fixed count of 1 would return at
    // once.
    const std::size_t slept = sleeps_.seconds().size();
    sweeper_->start_thread();
    EXPECT_TRUE(sleeps_.wait_for(slept + 1));
    // The sleep is recorded before StopLoop ends the worker. Until the lock is free again, the
    // next start_thread() would only warn that a worker is running.
    EXPECT_TRUE(wait_free(*lock_));
    return sweeper_lines(capture);
  }

  // As the fixed root, it makes "usr/local/etc/..." below stand for the system's /usr/local/etc.
  // Members are destroyed in reverse order, so the sweeper goes first, then the sleep hook and the
  // fake, and this folder last.
  TempRoot root_{true};
  FakeService fake_;
  // The count of sleeps only grows, so with a limit of 1 every sleep throws and each worker makes
  // exactly one pass.
  SleepRecorder sleeps_{1};
  std::shared_ptr<modules::Module> module_;
  std::shared_ptr<threads::Lock> lock_;
  std::shared_ptr<vod::VerifyUnavailableVods> sweeper_;
};

TEST_F(SweeperOverTheService, EachPassAsksOnceForTheDeletionOfTheUnavailableTitles) {
  struct Case {
    const char* name;
    Answer listing;
    Answer deletion;
    std::optional<Json> deleted;  // the names sent, when a deletion is asked for
    // The lines this case's listing and deletion should produce, handed to pass_lines() for the
    // whole pass.
    std::vector<Matcher<std::string>> middle;
    // Cuts HTTP timeouts to 200 ms, so that the 3 s stall ends in a read timeout.
    bool capped = false;
  };
  const char* url = "http://localhost:6000/vods/";
  const std::string found = sweeper_line("INFO", "Found 1 unavailable vod(s). Scheduling delete.");
  // The space, slash, ampersand, quote and non-ASCII letter must come through the listing and the
  // deletion's JSON body unchanged.
  const Answer one_gone = json_answer(200, R"([{"name": "a b/&\"é", "size": 2, "available": false}])");
  const Json one_name = Json::array({"a b/&\"é"});
  // In the first case a title goes when "available" is present but false, null, 0 or an empty
  // string. A missing key keeps it, and so does "no", a non-empty string. Of nine records five go,
  // "gone-false" twice because duplicates are not merged, and the available record without a name
  // does no harm, since its name is not needed.
  const Case cases[] = {
      {"availability values",
       json_answer(200, R"([
         {"name": "kept-absent", "size": 1},
         {"name": "gone-false", "size": 1, "available": false},
         {"name": "gone-null", "size": 1, "available": null},
         {"name": "gone-zero", "size": 1, "available": 0},
         {"name": "gone-empty", "size": 1, "available": ""},
         {"name": "kept-no", "size": 1, "available": "no"},
         {"name": "kept-true", "size": 1, "available": true},
         {"size": 1, "available": true},
         {"name": "gone-false", "size": 1, "available": false}])"),
       json_answer(200, "{}"),
       Json::array({"gone-false", "gone-null", "gone-zero", "gone-empty", "gone-false"}),
       {sweeper_line("INFO", "Found 5 unavailable vod(s). Scheduling delete."),
        sweeper_line("INFO", "Scheduled delete for 5 vod(s).")}},
      {"every title available", json_answer(200, R"([{"name": "a"}, {"name": "b", "available": 1}])"),
       json_answer(200, "{}"), std::nullopt, {kNone}},
      {"empty listing", json_answer(200, "[]"), json_answer(200, "{}"), std::nullopt, {kNone}},
      {"null listing", json_answer(200, "null"), json_answer(200, "{}"), std::nullopt, {kNone}},
      {"listing fails", json_answer(500, R"({"error": "db"})"), json_answer(200, "{}"), std::nullopt,
       {sweeper_line("WARNING", "Error fetching vods: 500 Server Error: Internal Server Error for url: " +
                                    std::string(url) + "local"),
        kNone}},
      {"listing not JSON", text_answer(200, "<html>"), json_answer(200, "{}"), std::nullopt,
       {StartsWith(sweeper_line("WARNING", "Error fetching vods: Invalid JSON in response from ")), kNone}},
      {"deletion already scheduled", one_gone, json_answer(409, R"({"error": "busy"})"), one_name,
       {found, sweeper_line("INFO", "Delete already scheduled. Another task is running, skipping.")}},
      {"deletion answered 500", one_gone, json_answer(500, "{}"), one_name,
       {found, sweeper_line("WARNING", "HTTP error scheduling delete: 500 Server Error: Internal Server Error "
                                       "for url: " + std::string(url) + "delete")}},
      {"deletion answered 404", one_gone, json_answer(404, "{}"), one_name,
       {found, sweeper_line("WARNING", "HTTP error scheduling delete: 404 Client Error: Not Found for url: " +
                                           std::string(url) + "delete")}},
      {"deletion times out", one_gone, stall_answer(3s), one_name,
       {found, StartsWith(sweeper_line("WARNING", "Unexpected error scheduling delete: Read timed out"))},
       true},
  };
  // Grows with the cases, because the recorder is shared: after the third case three sleeps of
  // 86400 are expected.
  std::vector<long> expected_sleeps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(fake_, outside::endpoint::local_vods, {c.listing});
    script(fake_, outside::endpoint::delete_, {c.deletion});
    // Drops the previous case's requests, so the checks below see this pass alone.
    fake_.clear_requests();
    // Set for every case, since the cap outlasts a pass; nullopt lifts it.
    http::cap_timeouts(c.capped ? std::optional(200ms) : std::nullopt);

    EXPECT_THAT(run_worker(), ElementsAreArray(pass_lines(c.middle)));
    std::vector<std::string> sent{"GET /vods/local"};
    if (c.deleted) {
      sent.push_back("POST /vods/delete");
      // One element means one request, which carries all the names in listing order.
      EXPECT_THAT(deleted(fake_), ElementsAre(*c.deleted));
    }
    // The exact list also shows that nothing is retried: a 409, 500, 404 or timeout still leaves
    // one GET and one POST.
    EXPECT_EQ(fake_.request_lines(), sent);
    expected_sleeps.push_back(86400);
    // Failed passes sleep for the day too; an HTTP error does not end the worker.
    EXPECT_EQ(sleeps_.seconds(), expected_sleeps);
  }
}

TEST_F(SweeperOverTheService, RefusedConnectionsAreLoggedAndThePassGoesOn) {
  // Replaces the route that SetUp made to the fake, so both calls below meet a port where nothing
  // listens.
  http::redirect(outside::kVodServiceHostPort, "127.0.0.1:" + std::to_string(refused_port()));
  const std::string refused = "Connection refused: ";
  EXPECT_THAT(run_worker(),
              ElementsAreArray(pass_lines(
                  {StartsWith(sweeper_line("WARNING", "Error fetching vods: " + refused)), kNone})));

  StderrCapture capture;
  // With the listing refused, the pass has nothing to delete, so the deletion's own error needs a
  // direct call.
  sweeper_->delete_vods(Json::array({"a"}));
  EXPECT_THAT(sweeper_lines(capture),
              ElementsAre(StartsWith(sweeper_line("WARNING", "Unexpected error scheduling delete: " + refused))));
}

TEST_F(SweeperOverTheService, BadRecordsEndTheWorkerAndFreeTheLockForANewOne) {
  // An unavailable record without a name, a record that is a string, and an object where the list
  // should be.
  const char* cases[] = {
      R"([{"name": "a", "available": false}, {"size": 1, "available": 0}])",
      R"([{"name": "a", "available": true}, "b"])",
      R"({"name": "a", "available": false})",
  };
  for (const char* listing : cases) {
    SCOPED_TRACE(listing);
    script(fake_, outside::endpoint::local_vods, {json_answer(200, listing)});
    fake_.clear_requests();
    StderrCapture capture;
    sweeper_->start_thread();
    // These workers end before they sleep, so run_worker(), which waits for a sleep, cannot be
    // used; the freed lock is the sign that one has ended.
    ASSERT_TRUE(wait_free(*lock_));
    EXPECT_THAT(sweeper_lines(capture), ElementsAre(sweeper_line("INFO", "Starting verification task.")));
    // No deletion is sent, not even for "a" in the first listing: the names are all collected
    // before the request, so one bad record stops the whole pass.
    EXPECT_THAT(fake_.request_lines(), ElementsAre("GET /vods/local"));
  }
  EXPECT_THAT(sleeps_.seconds(), IsEmpty());

  script_local_vods(fake_, Json::array());
  // A full pass by the same sweeper shows that the failed workers left the lock usable; a lock
  // still held would give the busy warning instead.
  EXPECT_THAT(run_worker(), ElementsAreArray(pass_lines({kNone})));
  EXPECT_THAT(sleeps_.seconds(), ElementsAre(86400));
}

}  // namespace
}  // namespace zorvex::testing
