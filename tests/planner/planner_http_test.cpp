// One whole planner run through the real service client, over HTTP to the scripted local
// service, with the figures given by a fake gauge.
#include "outside/client.h"
#include "platform/logging.h"
#include "platform/module.h"
#include "tests/planner/planner_fakes.h"
#include "tests/support/fake_service.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/vod_service_script.h"
#include "vod/planner/shelf_planner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorvex::vod {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace zorvex::testing;

// Fixture for a run where only the gauge is fake. SetUp takes Env and the client from the built
// client module, routes the local service and scripts an answer for every endpoint a run reaches,
// so a test only has to script the answer it wants changed.
class PlannerOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    modules::set_module_dir(ZORVEX_TEST_MODULE_DIR);
    root_.write("usr/local/etc/vod/varnel.yml", "priority_sync: true\n");
    auto env = modules::take<outside::EnvClass>(outside::kClientModule, "Env")();
    client_ = modules::take<outside::VodClientAPIClass>(outside::kClientModule, "VodClientAPI")(env);
    route_local_vod_service(fake_);
    logging::basic_config();
    // WorkedExampleRun expects an INFO line on stderr, so the root logger has to let that level
    // through.
    logging::root().set_level(logging::Level::Info);

    // The first worked example of the choice, as the service would list it.
    script_catalogue(fake_, Json::parse(R"([{"name": "A", "size": 1024}, {"name": "B", "size": 200},
        {"name": "C", "size": 512}, {"name": "D", "size": 1024}, {"name": "E", "size": 100},
        {"name": "F", "size": 10}])"));
    // B is already on disk, which keeps it out of the expected choice although it has priority. Y
    // and Z are the titles the run should delete: Y is on disk but listed below as unavailable,
    // and Z has a null location.
    script_locations(fake_, Json::parse(R"([{"name": "B", "location": "disk"}, {"name": "X", "location": "cloud"},
        {"name": "Y", "location": "disk"}, {"name": "Z", "location": null}])"));
    // F comes first here with id 6, yet the expected choice is A, C, D, so the outcome follows the
    // ids and not the order of this answer.
    script_priority_vods(fake_, Json::parse(R"([{"id": 6, "name_vod": "F"}, {"id": 1, "name_vod": "A"},
        {"id": 2, "name_vod": "B"}, {"id": 3, "name_vod": "C"}, {"id": 4, "name_vod": "D"},
        {"id": 5, "name_vod": "E"}])"));
    script_local_vods(fake_, Json::parse(R"([{"name": "B", "size": 200}, {"name": "X", "size": 5},
        {"name": "Y", "size": 7, "available": false}, {"name": "Z", "size": 9}])"));
    // The order differs from the choice on purpose of the check below: the entries must be matched
    // by name to come out as A, C, D.
    script_minimal(fake_, Json::parse(R"([{"name": "D", "uid": "d"}, {"name": "C", "uid": "c"},
        {"name": "A", "uid": "a"}, {"name": "E", "uid": "e"}])"));
    script_availables(fake_, true);
    script_accepting_requests(fake_);
  }

  // Both queries and the planner share client_, so every request of a run lands in the one list
  // kept by fake_.
  std::shared_ptr<ShelfPlanner> planner(std::shared_ptr<FakeGauge> gauge) {
    return make_shelf_planner(make_stored_titles_query(client_), make_ranked_titles_query(client_), gauge, client_);
  }

  // Gives each request as method, space and path, in order of arrival, the same shape that line()
  // gives an endpoint.
  std::vector<std::string> request_paths() {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  TempRoot root_{true};
  FakeService fake_;
  std::shared_ptr<outside::VodClientAPI> client_;
};

std::string line(const outside::Endpoint& e) { return std::string(e.method) + " " + e.path; }

TEST_F(PlannerOverHttp, WorkedExampleRun) {
  // The single mount answer repeats, so the volume counts as mounted at every check of the run.
  auto gauge = std::make_shared<FakeGauge>(7.5, 3.0, std::vector<bool>{true});
  StderrCapture err;
  auto result = planner(gauge)->execute();
  err.stop();

  ASSERT_TRUE(result.has_value());
  std::vector<std::string> chosen;
  for (const auto& vod : result->vods_to_be_download) chosen.push_back(vod.name_vod);
  // The sizes add up to 1024 + 512 + 1024 = 2560.
  EXPECT_THAT(chosen, ElementsAre("A", "C", "D"));
  EXPECT_EQ(result->space_after_download, 2.5);

  namespace ep = outside::endpoint;
  // The list is exact, so an extra, missing or moved request fails. Locations is asked twice
  // within one run, and the deletion goes out before anything new is scheduled.
  EXPECT_THAT(request_paths(), ElementsAre(line(ep::all), line(ep::locations), line(ep::priority_vods),
                                           line(ep::locations), line(ep::local_vods), line(ep::delete_),
                                           line(ep::minimal), line(ep::schedule_local), line(ep::availables),
                                           line(ep::schedule_all)));
  // One element means one request carrying both names, not a request per title.
  EXPECT_THAT(deleted(fake_), ElementsAre(Json::parse(R"(["Y", "Z"])")));
  EXPECT_THAT(scheduled_local(fake_),
              ElementsAre(Json::parse(R"([{"name": "A", "uid": "a"}, {"name": "C", "uid": "c"},
                                          {"name": "D", "uid": "d"}])")));
  EXPECT_THAT(scheduled_all(fake_), ElementsAre("cloud"));
  // With six calls, the gate and the single check leave four titles examined.
  EXPECT_EQ(gauge->log->count("gauge.mounted"), 6u);  // the gate, then once and once per title examined
  EXPECT_THAT(err.lines(), ElementsAre("INFO:root:Scheduling all vods in cloud"));
}

// Contrasts a failure that execute absorbs with one that it passes on to its caller.
TEST_F(PlannerOverHttp, FailedRequests) {
  namespace ep = outside::endpoint;
  {
    SCOPED_TRACE("a failing availables is logged and the run returns its result");
    script(fake_, ep::availables, {json_answer(503, R"({"error": "busy"})")});
    StderrCapture err;
    auto result = planner(std::make_shared<FakeGauge>(7.5, 3.0, std::vector<bool>{true}))->execute();
    err.stop();
    ASSERT_TRUE(result.has_value());
    // Without an answer from availables the run never goes on to schedule the cloud titles.
    EXPECT_TRUE(scheduled_all(fake_).empty());
    ASSERT_EQ(err.lines().size(), 1u);
    EXPECT_THAT(err.lines()[0], HasSubstr("ERROR:root:Error on scheduling all vods in cloud: 503 Server Error"));
  }
  // Drops the first run's requests, which would otherwise stand ahead of the second run's in
  // request_paths().
  fake_.clear_requests();
  {
    SCOPED_TRACE("a failing priority list ends the run before any later request");
    script(fake_, ep::priority_vods, {json_answer(500, "{}")});
    // The status error leaves execute itself, so nothing is deleted or scheduled after it.
    EXPECT_THROW(planner(std::make_shared<FakeGauge>(7.5, 3.0, std::vector<bool>{true}))->execute(),
                 HttpStatusError);
    EXPECT_THAT(request_paths(), ElementsAre(line(ep::all), line(ep::locations), line(ep::priority_vods)));
  }
}

}  // namespace
}  // namespace zorvex::vod
