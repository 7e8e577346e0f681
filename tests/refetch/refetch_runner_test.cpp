// RefetchRunner and ArtworkGapQuery as the orchestrator gets them: taken from the real modules,
// over the fake local service and cloud API.
#include "vod/refetch/refetch_runner.h"

#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/threads.h"
#include "tests/refetch/refetch_node.h"
#include "tests/support/sleep_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace zorvex::vod {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RefetchNode;

std::shared_ptr<modules::Module> loaded(const char* path) {
  modules::set_module_dir(ZORVEX_TEST_MODULE_DIR);
  return modules::load(path);
}

// Construction reads the configuration and identity files through Env, so a RefetchNode must be
// alive before this is called.
std::shared_ptr<RefetchRunner> new_runner() {
  return loaded(kRefetchRunnerModule)->take<RefetchRunnerClass>("RefetchRunner")();
}

// The lines of the jobs' loggers, without the thread-end reports.
std::vector<std::string> log_lines(const RefetchNode& node) {
  std::vector<std::string> out;
  for (const std::string& line : node.lines()) {
    if (line.starts_with("INFO:") || line.starts_with("ERROR:")) out.push_back(line);
  }
  return out;
}

Json catalogue_record(const char* name, int id) {
  return Json{{"name", name}, {"status", "Ready"}, {"id_multimedia", id}, {"titleMetadata", {{"t", name}}}};
}

// The recorder lets the first sleep return and ends the loop at the second, so start() yields two
// full runs and two recorded sleeps. The order within a run is the work first, then the line
// `RefetchRunner starting`, then the sleep of 86400 seconds, which is 24 x 3600.
TEST(RefetchRunner, RunsAtOnceThenAfterEachDaysSleep) {
  struct Case {
    const char* name;
    Json missing;
    std::vector<std::string> run_lines;  // the lines of one run
    // Doubles as the number of cloud requests per run: with nothing missing the run asks the cloud
    // for nothing.
    std::size_t posts_per_run;
  };
  const Case cases[] = {
      {"nothing missing", Json::array(),
       {"INFO:root:dev-log: vods []", "INFO:root:No vods to reschedule", "INFO:root:RefetchRunner starting"}, 0},
      {"a name found in the catalogue", Json::array({"A"}),
       {"INFO:root:dev-log: vods ['A']", "INFO:root:dev-log: founded_downlodable_vods ['A']",
        "INFO:root:dev-log: founded_missing_vods []", "INFO:root:RefetchRunner starting"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefetchNode node;
    node.script_missing(c.missing);
    node.script_catalogue(Json::array({catalogue_record("A", 1)}));
    node.script_minimal(Json::array());
    node.accept_schedules();
    testing::SleepRecorder sleeps(2);

    new_runner()->start();
    threads::wait_ordinary();

    EXPECT_THAT(sleeps.seconds(), ElementsAre(86400, 86400));
    std::vector<std::string> two_runs = c.run_lines;
    two_runs.insert(two_runs.end(), c.run_lines.begin(), c.run_lines.end());
    EXPECT_EQ(log_lines(node), two_runs);
    EXPECT_EQ(node.posted_bodies().size(), 2 * c.posts_per_run);
    EXPECT_EQ(node.cloud.requests().size(), 2 * c.posts_per_run);
    // The one handler is the node's own from basic_config; neither building the runner nor its
    // runs add another.
    EXPECT_EQ(logging::root().handler_count(), 1u);
  }
}

// `B` is missing and the catalogue holds just `A`. The cloud's status 500 is logged and then
// leaves execute(), so the first run breaks off before the schedule request, its last line and the
// sleep.
TEST(RefetchRunner, FailingCloudRequestEndsTheThread) {
  RefetchNode node;
  node.script_missing(Json::array({"B"}));
  node.script_catalogue(Json::array({catalogue_record("A", 1)}));
  node.cloud.on("GET", "/info/minimal", testing::json_answer(500, "{}"));
  node.accept_schedules();
  testing::SleepRecorder sleeps(2);

  new_runner()->start();
  threads::wait_ordinary();

  const std::vector<std::string> lines = node.lines();
  // The URL names the cloud address and not the fake's, because the redirection changes where the
  // connection goes and not the URL reported.
  const std::string error_line = "ERROR:root:Error fetching minimal vods in VodClientAPI.minimal: 500 Server Error: "
                                 "Internal Server Error for url: http://" + testing::kCloudAddress + "/info/minimal";
  auto error_at = std::find(lines.begin(), lines.end(), error_line);
  ASSERT_NE(error_at, lines.end()) << ::testing::PrintToString(lines);
  // The next check reads error_at[1], which must exist; the thread's report has to follow the
  // error line directly.
  ASSERT_NE(error_at + 1, lines.end());
  EXPECT_TRUE(error_at[1].starts_with("Exception in thread ") && error_at[1].ends_with(" (execute):")) << error_at[1];
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO:root:RefetchRunner starting"), 0);
  EXPECT_THAT(sleeps.seconds(), IsEmpty());
  EXPECT_THAT(node.posted_bodies(), IsEmpty());
}

TEST(RefetchRunner, BuildsTwoSeparateChainsOrFailsBeforeAnyThread) {
  RefetchNode node;
  auto runner = new_runner();
  auto gap_client = runner->artwork_gap_query()->vod_client();
  auto refetch_client = runner->image_refetch()->vod_client();
  EXPECT_NE(gap_client, refetch_client);
  EXPECT_NE(gap_client->env(), refetch_client->env());
  // Two Env objects with equal uuids: separate chains, each filled from the same files.
  EXPECT_EQ(gap_client->env()->uuid, testing::kNodeUuid);
  EXPECT_EQ(refetch_client->env()->uuid, testing::kNodeUuid);

  std::filesystem::remove(node.root.at("usr/local/etc/vod/varnel.yml"));
  EXPECT_THROW(new_runner(), OsError);
  EXPECT_EQ(threads::ordinary_running(), 0u);
  // Covers the first runner as well, which was built and not started: construction by itself sends
  // no request.
  EXPECT_THAT(node.local.requests(), IsEmpty());
}

// Names pass through with order and duplicates kept, and the extra key `total` is ignored. A
// failed request gives an empty list, the same as nothing missing; the single logged line tells
// the two apart.
TEST(RefetchGapQuery, ReturnsTheServicesListAsItComes) {
  struct Case {
    const char* name;
    testing::Answer answer;
    Json names;
    std::size_t error_lines;
  };
  const Case cases[] = {
      {"duplicates and order kept", testing::json_answer(200, R"({"missing": ["b", "a", "b"], "total": 3})"),
       Json::array({"b", "a", "b"}), 0},
      {"nothing missing", testing::json_answer(200, R"({"missing": []})"), Json::array(), 0},
      {"failed request", testing::json_answer(502, "{}"), Json::array(), 1},
  };
  auto query_class = loaded(kArtworkGapQueryModule)->take<ArtworkGapQueryClass>("ArtworkGapQuery");
  auto client_class = loaded(kImageRefetchModule)->take<VodClientAPIClass>("VodClientAPI");
  auto env_class = loaded(kImageRefetchModule)->take<EnvClass>("Env");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefetchNode node;
    node.local.on("GET", "/vods/verify/missing_images", c.answer);

    // Env is built inside the loop because it reads the files of this case's node; the classes can
    // be taken once beforehand, since loading a module reads no configuration.
    EXPECT_EQ(query_class(client_class(env_class()))->execute(), c.names);
    EXPECT_EQ(node.lines().size(), c.error_lines);
    EXPECT_EQ(node.local.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace zorvex::vod
