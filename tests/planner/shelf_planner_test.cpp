// The planner over a fake gauge and a fake client: the choice's two running figures and its
// deletion rule, the space gate, the scheduling requests with their handler, and the result.
#include "platform/logging.h"
#include "tests/planner/planner_fakes.h"
#include "tests/support/stderr_capture.h"
#include "vod/planner/shelf_planner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorvex::vod {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zorvex::testing::CallLog;
using zorvex::testing::FakeClient;
using zorvex::testing::FakeGauge;
using zorvex::testing::surrounded;
using zorvex::testing::StderrCapture;

struct Title {
  const char* name;
  Json size;
};
struct Stored {
  const char* name;
  Json location;
};

std::vector<PriorityVod> priority_list(const std::vector<Title>& titles) {
  std::vector<PriorityVod> out;
  int id = 0;
  for (const auto& t : titles) out.push_back(PriorityVod{++id, t.name, t.size, nullptr});
  return out;
}

std::vector<LocalVod> local_list(const std::vector<Stored>& titles) {
  std::vector<LocalVod> out;
  for (const auto& t : titles) out.push_back(LocalVod{t.name, 1, t.location});
  return out;
}

std::vector<std::string> names(const std::vector<PriorityVod>& vods) {
  std::vector<std::string> out;
  for (const auto& v : vods) out.push_back(v.name_vod);
  return out;
}

// One planner with its fakes. The client and the gauge write to the same log, so a test can
// compare a single sequence of calls across both. Members are initialised in the order they are
// declared: log must come before client, and client and gauge before planner, because each later
// initialiser reads the earlier ones.
struct Graph {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>(log);
  std::shared_ptr<FakeGauge> gauge;
  std::shared_ptr<ShelfPlanner> planner;

  Graph(double vod, double root, std::vector<bool> mounted)
      : gauge(std::make_shared<FakeGauge>(vod, root, std::move(mounted), log)),
        planner(make_shelf_planner(make_stored_titles_query(client), make_ranked_titles_query(client), gauge,
                                   client)) {}
};

const Json null = nullptr;

// The VOD figure starts 5 below the gauge's reading, the root figure at the reading itself, and
// sizes are divided by 1024 to match them. On a mounted storage a title charges its size to the
// VOD figure and 9/1024 for its assets to root; otherwise the VOD figure bears both and root
// nothing. A title fits while both figures stay at 0 or above, and the walk ends at the first
// misfit.
TEST(ShelfPlannerChoice, ChargesBothFiguresAndDeletesWhenTheVodStorageRunsOut) {
  struct Case {
    const char* name;
    double vod, root;
    std::vector<bool> mounted;  // answers in turn, the last repeating
    std::vector<Title> priority;
    // Deletion needs a VOD figure that ran out and a misfit whose name is not chosen yet. It takes
    // the stored titles that are neither on the cloud nor in the priority list: in worked example
    // 1 Y and Z go, while X stays as a cloud title and B as a wanted one. Where A is listed twice,
    // the second A misfits, but its name is already chosen, so Y stays.
    std::vector<Stored> local;
    std::vector<std::string> chosen;
    std::vector<std::string> calls_after_gauge_figures;  // after "gauge.vod", "gauge.root"
  };
  // The mount is asked about once before the walk and once per title visited, the misfit included.
  // In worked example 1 the walk reaches A, C, D and E, which gives 5; B is already stored and F
  // comes after the misfit.
  auto mounts = [](int n, std::vector<std::string> tail = {}) {
    std::vector<std::string> out(n, "gauge.mounted");
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  const Case cases[] = {
      {"worked example 1: mounted, deletes the unneeded local titles", 7.5, 3.0, {true},
       {{"A", 1024}, {"B", 200}, {"C", 512}, {"D", 1024}, {"E", 100}, {"F", 10}},
       {{"B", "disk"}, {"X", "cloud"}, {"Y", "disk"}, {"Z", null}},
       {"A", "C", "D"},
       mounts(5, {"client.delete_(['Y', 'Z'])"})},
      {"worked example 2: not mounted, the assets go to the VOD figure", 6.5, 6.5, {false},
       {{"G", 500}, {"H", 1015}, {"I", 10}},
       {{"W", "nas"}},
       {"G", "H"},
       mounts(4, {"client.delete_(['W'])"})},
      {"worked example 3: the root figure runs out first, no deletion", 50, 0.015625, {true},
       {{"P", 300}, {"Q", 300}},
       {{"K", "disk"}},
       {"P"},
       mounts(3)},
      {"every title stored: mount asked once, nothing deleted", 4.0, 1.0, {true},
       {{"A", 100}, {"B", 100}},
       {{"A", "disk"}, {"B", null}, {"Z", "disk"}},
       {},
       mounts(1)},
      {"size 0 mounted costs only the assets on root; exactly 0 fits", 5.0, 9.0 / 1024, {true},
       {{"A", 0}},
       {},
       {"A"},
       mounts(2)},
      {"size 0 not mounted costs the assets on the VOD figure", 5.0 + 9.0 / 1024, 0.0, {false},
       {{"A", 0}, {"B", 0}},
       {},
       {"A"},
       mounts(3)},
      {"a smaller title after the first misfit is not chosen; nothing to delete sends nothing", 6.0, 10.0, {true},
       {{"A", 2048}, {"B", 1}},
       {{"X", "cloud"}},
       {},
       mounts(2)},
      {"only remaining candidates of a chosen name: no deletion", 6.0, 10.0, {true},
       {{"A", 1024}, {"A", 1024}},
       {{"Y", "disk"}},
       {"A"},
       mounts(3)},
      {"a local name twice is deleted twice; priority names never", 5.5, 10.0, {true},
       {{"A", 1024}, {"S", 1}},
       {{"Y", "disk"}, {"S", "disk"}, {"Y", null}},
       {},
       mounts(2, {"client.delete_(['Y', 'Y'])"})},
      {"the walk's mount answer sets the root charge, the first the VOD charge", 6.0, 0.001, {true, false},
       {{"A", 1024}},
       {},
       {"A"},
       mounts(2)},
      {"and the other way round", 6.0, 9.0 / 1024, {false, true},
       {{"A", 1015}},
       {},
       {"A"},
       mounts(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g(c.vod, c.root, c.mounted);
    auto chosen = g.planner->vods_to_be_download(priority_list(c.priority), local_list(c.local));
    EXPECT_EQ(names(chosen), c.chosen);
    std::vector<std::string> expected = {"gauge.vod", "gauge.root"};
    expected.insert(expected.end(), c.calls_after_gauge_figures.begin(), c.calls_after_gauge_figures.end());
    EXPECT_EQ(g.log->calls(), expected);
  }
}

// With 5.5 on the VOD figure only 0.5 is free, so a size of 4096, which is 4 after division,
// misfits and leads to the deletion of Y. A null or text size fails before that point, so no
// delete request goes out.
TEST(ShelfPlannerChoice, ErrorsEscapeAndStopTheRequests) {
  struct Case {
    const char* name;
    Json size;
    bool delete_fails;
  };
  const Case cases[] = {
      {"a null size", null, false},
      {"a text size", "big", false},
      {"a failing delete", 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g(5.5, 10.0, {true});
    // A failing client call is still logged, which is why the count below expects 1 for the
    // failing delete.
    if (c.delete_fails) g.client->failures["delete_"] = std::make_exception_ptr(ConnectionFailure("refused"));
    EXPECT_THROW(g.planner->vods_to_be_download(priority_list({{"A", c.size}}), local_list({{"Y", "disk"}})), Error);
    EXPECT_EQ(g.log->count("client.delete_(['Y'])"), c.delete_fails ? 1u : 0u);
  }
}

// --- One run ---------------------------------------------------------------------------------

// The catalogue, locations, priority list and local titles of the first worked example.
void script_worked_example(FakeClient& client) {
  client.answers["all"] = Json::parse(R"([{"name": "A", "size": 1024}, {"name": "B", "size": 200},
      {"name": "C", "size": 512}, {"name": "D", "size": 1024}, {"name": "E", "size": 100},
      {"name": "F", "size": 10}])");
  client.answers["locations"] = Json::parse(R"([{"name": "B", "location": "disk"}, {"name": "X", "location": "cloud"},
      {"name": "Y", "location": "disk"}])");
  // The entries are out of id order, with D and its id 4 in front. Only sorting by id gives the
  // walk from A to F, and with it the order A, C, D in the requests.
  client.answers["priority_vods"] = Json::parse(R"([{"id": 4, "name_vod": "D"}, {"id": 1, "name_vod": "A"},
      {"id": 2, "name_vod": "B"}, {"id": 3, "name_vod": "C"}, {"id": 5, "name_vod": "E"},
      {"id": 6, "name_vod": "F"}])");
  client.answers["local_vods"] = Json::parse(R"([{"name": "B", "size": 200}, {"name": "X", "size": 1},
      {"name": "Y", "size": 1}, {"name": "Z", "size": 1}])");
  // The field k tells the records apart. E has a record although it is not chosen, so sending the
  // records unfiltered would show up as a fourth entry.
  client.answers["minimal"] = Json::parse(R"([{"name": "A", "k": 1}, {"name": "C", "k": 3}, {"name": "D", "k": 4},
      {"name": "E", "k": 5}])");
  client.answers["availables"] = true;
}

class ShelfPlannerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration and the Info level let the INFO lines reach standard error, where the
    // tests of this fixture capture and compare them.
    logging::basic_config();
    logging::root().set_level(logging::Level::Info);
  }
};

// The gate reads the VOD figure and the choice reads it again. Each of the two queries asks for
// the locations itself, so that request appears twice as well. The deletion goes out before the
// minimal records are fetched, and so before anything is scheduled.
TEST_F(ShelfPlannerRun, WorkedExampleSendsEveryRequestInOrder) {
  Graph g(7.5, 3.0, {true});
  script_worked_example(*g.client);
  StderrCapture err;
  auto result = g.planner->execute();
  err.stop();

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(names(result->vods_to_be_download), (std::vector<std::string>{"A", "C", "D"}));
  // 2.5 is the total of the chosen sizes, (1024 + 512 + 1024) / 1024, and not what remains free:
  // the VOD figure is at 0 after D.
  EXPECT_EQ(result->space_after_download, 2.5);
  EXPECT_THAT(g.log->calls(),
              ElementsAre("gauge.mounted", "gauge.vod",                                   // the gate
                          "client.all", "client.locations", "client.priority_vods",       // ranked
                          "client.locations", "client.local_vods",                        // stored
                          "gauge.vod", "gauge.root", "gauge.mounted", "gauge.mounted", "gauge.mounted",
                          "gauge.mounted", "gauge.mounted", "client.delete_(['Y', 'Z'])",  // the choice
                          "client.minimal",
                          "client.schedule_local([{'name': 'A', 'k': 1}, {'name': 'C', 'k': 3}, "
                          "{'name': 'D', 'k': 4}])",
                          "client.availables", "client.schedule_all(cloud)"));
  EXPECT_THAT(err.lines(), ElementsAre("INFO:root:Scheduling all vods in cloud"));
}

// The gate needs at least 5, the boundary included, on the VOD figure when mounted and on the root
// figure otherwise. The figure that must be ignored points the other way in each row, such as 100
// beside a deciding 4.9.
TEST_F(ShelfPlannerRun, SpaceGateTestsTheStorageThatHoldsTheTitles) {
  struct Case {
    const char* name;
    double vod, root;
    bool mounted;
    bool passes;
  };
  const Case cases[] = {
      {"mounted with exactly 5 GiB passes", 5.0, 0.0, true, true},
      {"mounted with 4.9 GiB stops", 4.9, 100.0, true, false},
      {"not mounted: the root figure stops it", 100.0, 4.9, false, false},
      {"not mounted: the root figure lets it pass", 0.0, 10.0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g(c.vod, c.root, {c.mounted});
    StderrCapture err;
    auto result = g.planner->execute();
    err.stop();
    const char* figure = c.mounted ? "gauge.vod" : "gauge.root";
    if (c.passes) {
      ASSERT_TRUE(result.has_value());
      auto calls = g.log->calls();
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(calls[1], figure);
      EXPECT_EQ(calls[2], "client.all");
    } else {
      // A stopped run returns an empty optional without a single client request, so nothing is
      // deleted or scheduled.
      EXPECT_FALSE(result.has_value());
      EXPECT_THAT(g.log->calls(), ElementsAre("gauge.mounted", figure));
      EXPECT_THAT(err.lines(), ElementsAre("INFO:root:Not enough space in vod storage"));
    }
  }
}

TEST_F(ShelfPlannerRun, EmptyChoiceStillAsksAvailables) {
  // Not mounted with a large root: the choice starts from the VOD figure, which fits nothing.
  Graph g(5.0, 50.0, {false});
  script_worked_example(*g.client);
  auto result = g.planner->execute();
  ASSERT_TRUE(result.has_value());
  // The gate reads the root figure, 50, and passes. The choice starts at 5.0 - 5 = 0, while A
  // needs (1024 + 9) / 1024, so the first title already misfits.
  EXPECT_TRUE(result->vods_to_be_download.empty());
  EXPECT_EQ(result->space_after_download, 0.0);
  // With nothing chosen the minimal records are not fetched, yet the last two requests still go
  // out: scheduling all does not depend on the choice.
  EXPECT_EQ(g.log->count("client.minimal"), 0u);
  EXPECT_EQ(g.log->calls().back(), "client.schedule_all(cloud)");
  EXPECT_EQ(g.log->calls().end()[-2], "client.availables");
}

TEST_F(ShelfPlannerRun, ScheduleAllFailuresAreLoggedAndTheResultStillReturned) {
  struct Case {
    const char* name;
    Json availables;
    const char* failing;
    bool schedule_all_sent;
    const char* line;
  };
  // A false or empty answer skips schedule_all, but the INFO line still appears. When schedule_all
  // fails only the ERROR line does, so the INFO line is written after that call, not before it.
  // The answer of availables is judged by its truth value: 3 counts as yes, an empty list as no.
  const Case cases[] = {
      {"availables false", false, nullptr, false, "INFO:root:Scheduling all vods in cloud"},
      {"availables an empty list", Json::array(), nullptr, false, "INFO:root:Scheduling all vods in cloud"},
      {"availables fails", true, "availables", false, "ERROR:root:Error on scheduling all vods in cloud: boom"},
      {"schedule_all fails", 3, "schedule_all", true, "ERROR:root:Error on scheduling all vods in cloud: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g(7.5, 3.0, {true});
    script_worked_example(*g.client);
    g.client->answers["availables"] = c.availables;
    if (c.failing) g.client->failures[c.failing] = std::make_exception_ptr(ConnectionFailure("boom"));
    StderrCapture err;
    auto result = g.planner->execute();
    err.stop();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->vods_to_be_download.size(), 3u);
    EXPECT_EQ(g.log->count("client.schedule_all(cloud)"), c.schedule_all_sent ? 1u : 0u);
    EXPECT_THAT(err.lines(), ElementsAre(c.line));
  }
}

TEST_F(ShelfPlannerRun, MinimalRecords) {
  {
    SCOPED_TRACE("a chosen title without a minimal record ends the run before schedule_local");
    Graph g(7.5, 3.0, {true});
    script_worked_example(*g.client);
    // C is chosen but has no record here. The deletion precedes this lookup, so the request for Y
    // and Z has already gone out when the error escapes, and no later call follows it.
    g.client->answers["minimal"] = Json::parse(R"([{"name": "A"}, {"name": "D"}])");
    EXPECT_THROW(g.planner->execute(), LookupError);
    auto calls = g.log->calls();
    EXPECT_EQ(calls.back(), "client.minimal");
    EXPECT_EQ(g.log->count("client.delete_(['Y', 'Z'])"), 1u);
  }
  {
    SCOPED_TRACE("the later record of a name is sent");
    Graph g(7.5, 3.0, {true});
    auto planner = g.planner;
    g.client->answers["minimal"] = Json::parse(R"([{"name": "A", "v": 1}, {"name": "C"}, {"name": "A", "v": 2}])");
    // Called directly, to_minimal fetches the records once for both titles. A still comes first,
    // although its winning record stands after C in the answer.
    EXPECT_EQ(planner->to_minimal(priority_list({{"A", 1}, {"C", 1}})),
              Json::parse(R"([{"name": "A", "v": 2}, {"name": "C"}])"));
    EXPECT_EQ(g.log->count("client.minimal"), 1u);
  }
}

// Entries named by null, a number or a boolean in any list the run reads: the run makes the
// requests of a run without them.
TEST_F(ShelfPlannerRun, OddNamesChangeNoRequest) {
  struct Case {
    const char* name;
    const char* list;  // where the odd entries go, first and last
    Json odd;
  };
  // No odd name has an equal in the other lists, so each entry must drop out unused. The stored
  // titles have no row, because an odd stored title can be deleted and would change a request. Ids
  // 0 and 9 would put a leaked priority entry ahead of A or behind F.
  const Case cases[] = {
      {"catalogue", "all",
       Json::parse(R"([{"name": null, "size": 1}, {"name": 1, "size": 1}, {"name": true}, {"name": 0.5}])")},
      {"locations", "locations",
       Json::parse(R"([{"name": null, "location": "disk"}, {"name": 7, "location": "cloud"}, {"name": false}])")},
      {"priority list", "priority_vods",
       Json::parse(R"([{"id": 0, "name_vod": null}, {"id": 0, "name_vod": 1}, {"id": 9, "name_vod": true},
                       {"id": 0, "name_vod": 2.5}])")},
      {"minimal records", "minimal",
       Json::parse(R"([{"name": null, "k": 0}, {"name": 1.0}, {"name": false}, {"name": -3}])")},
  };
  Graph baseline(7.5, 3.0, {true});
  script_worked_example(*baseline.client);
  ASSERT_TRUE(baseline.planner->execute().has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g(7.5, 3.0, {true});
    script_worked_example(*g.client);
    g.client->answers[c.list] = surrounded(g.client->answers[c.list], c.odd);
    StderrCapture err;
    auto result = g.planner->execute();
    err.stop();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(names(result->vods_to_be_download), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(g.log->calls(), baseline.log->calls());
    EXPECT_THAT(err.lines(), ElementsAre("INFO:root:Scheduling all vods in cloud"));
  }
}

// A priority entry whose name equals an odd catalogue name is a title like any other: chosen,
// scheduled with the minimal record of an equal name, and written in its text form (None, 1,
// True) in the requests. A stored title of an odd name is deleted, or kept, by the same rule.
TEST_F(ShelfPlannerRun, OddNamesFindEqualNames) {
  struct Case {
    const char* name;
    Json catalogue_name, name_vod, minimal_name, local_name;
    const char* deleted;    // the names of the delete request
    const char* scheduled;  // the records of schedule_local before A's
  };
  // Equality crosses number and boolean forms, but each request keeps the form of its own source.
  // In the second row 1.0, true and 1 are one key: the scheduled record shows 1 from the minimal
  // answer, while the result keeps true from the priority entry. The stored title is null, a
  // different key, so it is deleted as None.
  const Case cases[] = {
      {"null", nullptr, nullptr, nullptr, false, "['Y', 'Z', False]", "{'name': None, 'k': 0}, "},
      {"1, 1.0 and true", 1.0, true, 1, nullptr, "['Y', 'Z', None]", "{'name': 1, 'k': 0}, "},
      {"false, 0 and -0.0", false, 0, -0.0, 1, "['Y', 'Z', 1]", "{'name': -0.0, 'k': 0}, "},
      {"a stored title of the name is neither fetched nor deleted", nullptr, nullptr, nullptr, nullptr,
       "['Y', 'Z']", ""},
      {"a stored title of an equal name is neither fetched nor deleted", 1, 1, 1, true, "['Y', 'Z']", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g(7.5, 3.0, {true});
    script_worked_example(*g.client);
    // Size 0 costs nothing on a mounted storage, so A, C and D are still chosen after it.
    g.client->answers["all"].push_back({{"name", c.catalogue_name}, {"size", 0}});
    // Id 0 sorts before A's 1, so the odd title is walked first and its record leads
    // schedule_local.
    g.client->answers["priority_vods"].push_back({{"id", 0}, {"name_vod", c.name_vod}});
    g.client->answers["minimal"].push_back({{"name", c.minimal_name}, {"k", 0}});
    g.client->answers["local_vods"].push_back({{"name", c.local_name}, {"size", 1}});
    auto result = g.planner->execute();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(g.log->count("client.delete_(" + std::string(c.deleted) + ")"), 1u);
    EXPECT_EQ(g.log->count("client.schedule_local([" + std::string(c.scheduled) +
                           "{'name': 'A', 'k': 1}, {'name': 'C', 'k': 3}, {'name': 'D', 'k': 4}])"),
              1u);
    const bool fetched = *c.scheduled != '\0';
    ASSERT_EQ(result->vods_to_be_download.size(), fetched ? 4u : 3u);
    if (fetched) {
      EXPECT_EQ(Json(result->vods_to_be_download[0].name_vod).dump(), c.name_vod.dump());
    }
  }
}

TEST_F(ShelfPlannerRun, AChosenOddNameWithoutAMinimalRecordIsALookupErrorInItsTextForm) {
  struct Case {
    Json name;
    const char* message;
  };
  // The text form tells types apart: the number 1 prints bare and the text 1 in quotes, and a
  // whole float keeps its .0.
  const Case cases[] = {{nullptr, "None"}, {1, "1"}, {true, "True"}, {2.0, "2.0"}, {"1", "'1'"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Graph g(7.5, 3.0, {true});
    script_worked_example(*g.client);
    g.client->answers["all"].push_back({{"name", c.name}, {"size", 0}});
    g.client->answers["priority_vods"].push_back({{"id", 0}, {"name_vod", c.name}});
    try {
      g.planner->execute();
      ADD_FAILURE() << "no error";
    } catch (const LookupError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(g.log->calls().back(), "client.minimal");
  }
}

TEST_F(ShelfPlannerRun, ListsAndObjectsAsNamesStayTypeErrors) {
  struct Case {
    const char* name;
    const char* list;
    Json entry;
  };
  // Null, numbers and booleans can serve as keys; a list or an object cannot, whichever of the
  // five lists it appears in. The bad entry stands last, so the good entries before it do not save
  // the run.
  const Case cases[] = {
      {"catalogue", "all", Json::parse(R"({"name": [1]})")},
      {"locations", "locations", Json::parse(R"({"name": {"k": 1}})")},
      {"priority list", "priority_vods", Json::parse(R"({"id": 0, "name_vod": []})")},
      {"stored titles", "local_vods", Json::parse(R"({"name": ["A"], "size": 1})")},
      {"minimal records", "minimal", Json::parse(R"({"name": {}})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g(7.5, 3.0, {true});
    script_worked_example(*g.client);
    g.client->answers[c.list].push_back(c.entry);
    EXPECT_THROW(g.planner->execute(), TypeError);
    EXPECT_EQ(g.log->count("client.schedule_local"), 0u);
    EXPECT_EQ(g.log->count("client.availables"), 0u);
  }
}

TEST(ShelfPlanner, CalculateTotalSize) {
  Graph g(0, 0, {true});
  // A null size adds nothing: (1024 + 512) / 1024 = 1.5. Dividing by 1024 is exact in binary
  // floating point, so plain equality works.
  EXPECT_EQ(g.planner->calculate_total_size({1024, nullptr, 512}), 1.5);
  EXPECT_EQ(g.planner->calculate_total_size({}), 0.0);
  EXPECT_EQ(g.planner->calculate_total_size({1}), 1.0 / 1024);
}

}  // namespace
}  // namespace zorvex::vod
