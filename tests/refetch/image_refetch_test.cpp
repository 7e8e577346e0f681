// ImageRefetch: the choice and the run, through the real client against the fake local service and
// cloud API.
#include "vod/refetch/image_refetch.h"

#include "platform/errors.h"
#include "platform/logging.h"
#include "tests/refetch/refetch_node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

namespace zorvex::vod {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RefetchNode;

// Uses the same factories as the program, so requests go through the real client. The tests create
// a RefetchNode first, whose fakes then answer them.
std::shared_ptr<ImageRefetch> node_refetch() { return make_image_refetch(make_vod_client_api(make_env())); }

// A catalogue record; `label` goes into titleMetadata so that results read as labels.
Json record(const char* label, const char* name, const char* status, Json id) {
  Json r = Json::object();
  r["name"] = name;
  r["status"] = status;
  // The id is taken as Json because cases need null, 0, empty text and ordinary numbers in this
  // field.
  r["id_multimedia"] = std::move(id);
  r["titleMetadata"] = Json{{"title", label}};
  return r;
}

Json cloud_record(Json name, Json id) { return Json{{"name", std::move(name)}, {"id_multimedia", std::move(id)}}; }

// Keeps the order of the records, so comparing labels checks the order of the choice as well as
// its members.
std::vector<std::string> labels(const Json& records) {
  std::vector<std::string> out;
  for (const Json& r : records) out.push_back(r["titleMetadata"]["title"]);
  return out;
}

// For the names A, B and E only r1 is found by name. r3 is in schedule and drops out, r6 has no
// usable id, and id 30 is shared by r4 and r5, of which the later one stands for it. The
// downloadable records by id are therefore 10 for r1, 20 for r2 and 30 for r5.
const Json kWorkedCatalogue = Json::array({
    record("r1", "A", "Ready", 10),
    record("r2", "C", "Ready", 20),
    record("r3", "D", "In Schedule", 30),
    record("r4", "F", "Ready", 30),
    record("r5", "G", "Ready", 30),
    record("r6", "H", "Ready", nullptr),
});
// Grouped by id in order of first appearance, this gives 20 with B, 10 with E, and 30 with E and
// B; 40 is dropped because no downloadable record carries it. B takes 20 and so r2. E passes over
// 10, since r1 already carries the found name A, and takes 30 and so r5.
const Json kWorkedMinimal = Json::array({cloud_record("B", 20), cloud_record("E", 10), cloud_record("E", 30),
                                         cloud_record("B", 30), cloud_record("E", 40)});

TEST(ImageRefetch, WorkedExampleEndToEndInEitherNameOrder) {
  struct Case {
    const char* name;
    Json vods;
    // Found records come first and substitutes follow in the order in which the names were asked
    // for, so swapping B and E swaps r2 and r5 while each name keeps its own substitute.
    std::vector<std::string> posted;
    std::string substitutes_body;
    std::string substitutes_line;
  };
  const std::string r2_body = R"({"vod_id":"C","title_metadata":{"title":"r2"},"status":"WAITING"})";
  const std::string r5_body = R"({"vod_id":"G","title_metadata":{"title":"r5"},"status":"WAITING"})";
  const std::string r2_text = "{'name': 'C', 'status': 'Ready', 'id_multimedia': 20, 'titleMetadata': {'title': 'r2'}}";
  const std::string r5_text = "{'name': 'G', 'status': 'Ready', 'id_multimedia': 30, 'titleMetadata': {'title': 'r5'}}";
  const Case cases[] = {
      {"B before E", Json::array({"A", "B", "E"}), {"r1", "r2", "r5"}, r2_body + "," + r5_body, r2_text + ", " + r5_text},
      {"E before B", Json::array({"A", "E", "B"}), {"r1", "r5", "r2"}, r5_body + "," + r2_body, r5_text + ", " + r2_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefetchNode node;
    node.script_catalogue(kWorkedCatalogue);
    node.script_minimal(kWorkedMinimal);
    node.accept_schedules();

    const Json result = node_refetch()->execute(c.vods);

    EXPECT_EQ(labels(result), c.posted);
    // Everything chosen goes out in one schedule request, not one request per record.
    EXPECT_THAT(node.local.request_lines(), ElementsAre("GET /files", testing::kScheduleLine));
    EXPECT_THAT(node.cloud.request_lines(), ElementsAre("GET /info/minimal"));
    // In the posted body the record's name becomes vod_id and its status becomes WAITING, while
    // the multimedia id is left out.
    EXPECT_THAT(node.posted_bodies(),
                ElementsAre(R"({"schedules":[{"vod_id":"A","title_metadata":{"title":"r1"},"status":"WAITING"},)" +
                            c.substitutes_body + "]}"));
    // The log shows found records by name only but substitutes as whole records, since a
    // substitute's name differs from the one requested.
    EXPECT_THAT(node.lines(), ElementsAre("INFO:root:dev-log: vods " + text_form(c.vods),
                                          "INFO:root:dev-log: founded_downlodable_vods ['A']",
                                          "INFO:root:dev-log: founded_missing_vods [" + c.substitutes_line + "]"));
  }
}

TEST(ImageRefetch, AsksCatalogueThenCloudThenSchedules) {
  RefetchNode node;
  // One fake behind both addresses gives one order over all requests.
  http::redirect(testing::kCloudAddress, node.local.address());
  node.script_catalogue(kWorkedCatalogue);
  // The cloud's path is scripted on the local fake because cloud requests now arrive there.
  node.local.on("GET", "/info/minimal", testing::json_answer(200, kWorkedMinimal.dump()));
  node.accept_schedules();

  node_refetch()->execute(Json::array({"A", "B"}));

  EXPECT_THAT(node.local.request_lines(), ElementsAre("GET /files", "GET /info/minimal", testing::kScheduleLine));
  const auto requests = node.local.requests();
  // The redirect leaves the Host header unchanged, so it still tells which service the client
  // meant to reach.
  EXPECT_EQ(requests[1].header("Host"), testing::kCloudAddress);
  EXPECT_EQ(requests[2].header("Host"), "localhost:6000");
}

TEST(ImageRefetch, ChoosesFoundRecordsThenOneSubstitutePerMultimediaItem) {
  struct Case {
    const char* name;
    Json vods;
    Json catalogue;
    Json minimal;
    // Labels in the expected order, found records before substitutes.
    std::vector<std::string> chosen;
  };
  // Names are served greedily in request order and an earlier claim is never undone. With B and E,
  // B takes id 1 and E moves on to id 2, giving r1 and r2. With E first, E takes id 1, and B,
  // which is listed under id 1 alone, gets nothing, although giving id 2 to E would have served
  // both. Repeated names are served once, false ids such as 0, null and empty text do not group,
  // and numbers compare by value, so 10 and 10.0 match.
  const Case cases[] = {
      {"every name found: catalogue order, both records of a name",
       Json::array({"B", "A"}),
       Json::array({record("r1", "A", "Ready", 1), record("r2", "B", "Ready", 2), record("r3", "A", "Ready", 3)}),
       Json::array({cloud_record("A", 1)}), {"r1", "r2", "r3"}},
      {"a name only in schedule counts as missing",
       Json::array({"A"}),
       Json::array({record("r1", "A", "In Schedule", 5), record("r2", "X", "Ready", 5)}),
       Json::array({cloud_record("A", 5)}), {"r2"}},
      {"status is compared exactly",
       Json::array({"A", "B"}),
       Json::array({record("r1", "A", "in schedule", 1), record("r2", "B", "In Schedule ", 2)}),
       Json::array(), {"r1", "r2"}},
      {"the later record of an id stands for it",
       Json::array({"A"}),
       Json::array({record("r1", "X", "Ready", 5), record("r2", "Y", "Ready", 5)}),
       Json::array({cloud_record("A", 5)}), {"r2"}},
      {"ids that count as false never group",
       Json::array({"A"}),
       Json::array({record("r1", "X", "Ready", 0), record("r2", "Y", "Ready", nullptr), record("r3", "Z", "Ready", "")}),
       Json::array({cloud_record("A", 0), cloud_record("A", nullptr), cloud_record("A", "")}), {}},
      {"a cloud id that no downloadable record carries is ignored",
       Json::array({"A"}),
       Json::array({record("r1", "X", "In Schedule", 5), record("r2", "Y", "Ready", 6)}),
       Json::array({cloud_record("A", 5), cloud_record("A", 7)}), {}},
      {"a candidate carrying a found name is passed over",
       Json::array({"A", "B"}),
       Json::array({record("r1", "A", "Ready", 1), record("r2", "C", "Ready", 2)}),
       Json::array({cloud_record("B", 1), cloud_record("B", 2)}), {"r1", "r2"}},
      {"a claimed id is not claimed again",
       Json::array({"B", "E"}),
       Json::array({record("r1", "C", "Ready", 1)}),
       Json::array({cloud_record("B", 1), cloud_record("E", 1)}), {"r1"}},
      {"the first name's claim moves the second on",
       Json::array({"B", "E"}),
       Json::array({record("r1", "C", "Ready", 1), record("r2", "D", "Ready", 2)}),
       Json::array({cloud_record("B", 1), cloud_record("E", 1), cloud_record("E", 2)}), {"r1", "r2"}},
      {"the first name's claim leaves the second without",
       Json::array({"E", "B"}),
       Json::array({record("r1", "C", "Ready", 1), record("r2", "D", "Ready", 2)}),
       Json::array({cloud_record("B", 1), cloud_record("E", 1), cloud_record("E", 2)}), {"r1"}},
      {"a name asked twice gets one substitute",
       Json::array({"B", "B"}),
       Json::array({record("r1", "C", "Ready", 1), record("r2", "D", "Ready", 2)}),
       Json::array({cloud_record("B", 1), cloud_record("B", 2)}), {"r1"}},
      {"10 and 10.0 are one multimedia id",
       Json::array({"B"}),
       Json::array({record("r1", "C", "Ready", 10)}),
       Json::array({cloud_record("B", 10.0)}), {"r1"}},
      {"a nameless cloud record is harmless when no name is missing",
       Json::array({"A"}),
       Json::array({record("r1", "A", "Ready", 1)}),
       Json::array({Json{{"id_multimedia", 1}}}), {"r1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefetchNode node;
    node.script_minimal(c.minimal);
    auto refetch = node_refetch();

    // Calls the choice directly with the case's catalogue, so no catalogue answer or schedule
    // answer has to be scripted.
    const Json chosen = refetch->compliant_vods_pending_reschedule_for(c.vods, refetch->downloadable_vods_for(c.catalogue));

    EXPECT_EQ(labels(chosen), c.chosen);
    // The cloud list is fetched once for the whole choice, no matter how many names are missing,
    // and even if none is.
    EXPECT_EQ(node.cloud.requests().size(), 1u);
  }
}

TEST(ImageRefetch, RunsThatPostNothing) {
  struct Case {
    const char* name;
    Json vods;
    bool catalogue_fails;
    std::vector<std::string> lines;
    std::size_t local_requests;
    std::size_t cloud_requests;
  };
  // An empty or null list ends the run before any request. A failed catalogue request is logged
  // and treated as an empty catalogue, so the run still asks the cloud, finds nothing to choose
  // and says so; a failed cloud request, by contrast, leaves execute as an exception.
  const Case cases[] = {
      {"empty list", Json::array(), false,
       {"INFO:root:dev-log: vods []", "INFO:root:No vods to reschedule"}, 0, 0},
      {"null", Json(), false, {"INFO:root:dev-log: vods None", "INFO:root:No vods to reschedule"}, 0, 0},
      {"no record chosen", Json::array({"Q", "R"}), false,
       {"INFO:root:dev-log: vods ['Q', 'R']", "INFO:root:dev-log: founded_downlodable_vods []",
        "INFO:root:dev-log: founded_missing_vods []",
        "INFO:root:The following vods are not able to be rescheduled: ['Q', 'R']"},
       1, 1},
      {"failed catalogue request", Json::array({"A"}), true,
       {"INFO:root:dev-log: vods ['A']",
        "ERROR:root:Error fetching global vods in VodClientAPI.all: "
        "500 Server Error: Internal Server Error for url: http://localhost:6000/files",
        "INFO:root:dev-log: founded_downlodable_vods []", "INFO:root:dev-log: founded_missing_vods []",
        "INFO:root:The following vods are not able to be rescheduled: ['A']"},
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefetchNode node;
    if (c.catalogue_fails) {
      node.local.on("GET", "/files", testing::json_answer(500, "{}"));
    } else {
      node.script_catalogue(kWorkedCatalogue);
    }
    node.script_minimal(kWorkedMinimal);
    // Scripted even though no post is expected, so that an unwanted post would be answered and
    // recorded and then fail the check on the bodies.
    node.accept_schedules();

    // The result is an empty list in each of these cases, also when the input was null.
    EXPECT_EQ(node_refetch()->execute(c.vods), Json::array());

    EXPECT_EQ(node.lines(), c.lines);
    EXPECT_THAT(node.posted_bodies(), IsEmpty());
    EXPECT_EQ(node.local.requests().size(), c.local_requests);
    EXPECT_EQ(node.cloud.requests().size(), c.cloud_requests);
  }
}

TEST(ImageRefetch, ErrorsLeaveTheRunWithNothingPosted) {
  struct Case {
    const char* name;
    Json catalogue;
    Json minimal;  // null: the cloud answers 500
    Json vods;
    // Faults in the catalogue must surface before the cloud request, while those in the cloud list
    // can only appear after it.
    bool cloud_asked;
  };
  const Json good = Json::array({record("r1", "A", "Ready", 1), record("r2", "C", "Ready", 2)});
  Json no_status = good;
  // The damaged record is r2, named C, although the cases ask for A. The run must fail anyway,
  // because these keys are required from records that would not be chosen.
  no_status[1].erase("status");
  Json no_name = good;
  no_name[1].erase("name");
  Json no_id = good;
  no_id[1].erase("id_multimedia");
  // A cloud record without a name matters only once its group is examined. In the row with B and
  // Z, B takes id 1 and stops there, so the nameless record under id 2 is not reached; Z matches
  // nothing, goes on to id 2 and meets it. For A and Z, A is found by name and Z alone leads to
  // the error.
  const Case cases[] = {
      {"a catalogue record without status", no_status, Json::array(), Json::array({"A"}), false},
      {"a downloadable record without name", no_name, Json::array(), Json::array({"A"}), false},
      {"a downloadable record without id_multimedia", no_id, Json::array(), Json::array({"A"}), false},
      {"a cloud record without id_multimedia", good, Json::array({Json{{"name", "B"}}}), Json::array({"B"}), true},
      {"an examined cloud record without name", good,
       Json::array({cloud_record("B", 2), Json{{"id_multimedia", 2}}}), Json::array({"A", "Z"}), true},
      {"a nameless record after the chosen entry is examined by a name left without",
       good, Json::array({cloud_record("B", 1), cloud_record("B", 2), Json{{"id_multimedia", 2}}}),
       Json::array({"B", "Z"}), true},
      {"the cloud request fails", good, Json(), Json::array({"B"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefetchNode node;
    node.script_catalogue(c.catalogue);
    if (c.minimal.is_null()) {
      node.cloud.on("GET", "/info/minimal", testing::json_answer(500, "{}"));
    } else {
      node.script_minimal(c.minimal);
    }
    node.accept_schedules();

    auto refetch = node_refetch();
    // A failed request and a missing key have to stay different error types, so the two are
    // checked separately.
    if (c.minimal.is_null()) {
      EXPECT_THROW(refetch->execute(c.vods), HttpStatusError);
    } else {
      EXPECT_THROW(refetch->execute(c.vods), LookupError);
    }
    // The error comes before the schedule request, so even records already found are not posted.
    EXPECT_THAT(node.posted_bodies(), IsEmpty());
    EXPECT_EQ(node.cloud.requests().size(), c.cloud_asked ? 1u : 0u);
  }
}

// The choice read step by step, scanning every entry for every name: the linear choice must
// agree with it on every input, errors included.
std::optional<Json> stepwise_choice(const Json& vods, const Json& catalogue, const Json& minimal) {
  auto contains = [](const std::vector<Json>& list, const Json& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  // A missing key anywhere in the steps makes the whole result empty, which stands for "the choice
  // throws LookupError". Other exceptions are not caught and end the test.
  try {
    std::vector<Json> downloadables;
    for (const Json& r : catalogue) {
      // The status is required from each catalogue record, including those nobody asked for, and
      // is compared exactly, so "in schedule" still counts as downloadable.
      if (require_key(r, "status") != "In Schedule") downloadables.push_back(r);
    }
    const std::vector<Json> requested(vods.begin(), vods.end());
    std::vector<Json> founded, founded_names;
    for (const Json& r : downloadables) {
      // Walks the catalogue and not the request, so found records keep catalogue order and two
      // records with the same name are both taken.
      if (contains(requested, require_key(r, "name"))) founded.push_back(r);
    }
    for (const Json& r : founded) founded_names.push_back(r["name"]);
    // A list of pairs searched with Json equality, so 2 and 2.0 fall together as one id.
    std::vector<std::pair<Json, Json>> by_multimedia;
    for (const Json& r : downloadables) {
      const Json& id = require_key(r, "id_multimedia");
      // Checked after require_key, so an id that is present but null is skipped, while an absent
      // one is an error.
      if (!truthy(id)) continue;
      auto it = std::find_if(by_multimedia.begin(), by_multimedia.end(), [&](const auto& e) { return e.first == id; });
      // A later record replaces the earlier one under the same id, as r5 replaces r4 in the worked
      // example.
      if (it == by_multimedia.end()) by_multimedia.emplace_back(id, r); else it->second = r;
    }
    std::vector<Json> missing;
    for (const Json& name : requested) {
      // Keeps the order of the request and drops repeats, so a name asked for twice gets a single
      // substitute.
      if (!contains(founded_names, name) && !contains(missing, name)) missing.push_back(name);
    }
    std::vector<std::pair<Json, std::vector<Json>>> groups;
    for (const Json& r : minimal) {
      const Json& id = require_key(r, "id_multimedia");
      if (!truthy(id)) continue;
      // Happens before any name is read, so a nameless cloud record under an id without a
      // downloadable record does no harm.
      if (std::none_of(by_multimedia.begin(), by_multimedia.end(), [&](const auto& e) { return e.first == id; })) continue;
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == id; });
      // A new id goes to the end, which fixes the order in which missing names try the groups: by
      // first appearance in the cloud list.
      if (it == groups.end()) groups.push_back({id, {r}}); else it->second.push_back(r);
    }
    std::vector<Json> substitutes;
    for (const Json& name : missing) {
      for (const auto& [id, records] : groups) {
        std::vector<Json> minimal_names, existing;
        // Reads all names of the group before testing any condition, so a nameless record raises
        // the error even if another record of the group matches, or if the id is already claimed.
        for (const Json& r : records) minimal_names.push_back(require_key(r, "name"));
        for (const Json& s : substitutes) existing.push_back(s["id_multimedia"]);
        const Json& candidate =
            std::find_if(by_multimedia.begin(), by_multimedia.end(), [&](const auto& e) { return e.first == id; })->second;
        // The group must list the wanted name, its id must not be claimed by an earlier
        // substitute, and the record standing for it must not carry a name that was already found,
        // since that record is in the result anyway.
        if (contains(minimal_names, name) && !contains(existing, id) && !contains(founded_names, candidate["name"])) {
          substitutes.push_back(candidate);
          // One substitute per name is enough. Leaving here also means that later groups are not
          // read for this name, so a nameless record in them is not noticed.
          break;
        }
      }
    }
    Json result = Json::array();
    for (const Json& r : founded) result.push_back(r);
    for (const Json& r : substitutes) result.push_back(r);
    return result;
  } catch (const LookupError&) {
    return std::nullopt;
  }
}

TEST(ImageRefetch, LinearChoiceAgreesWithTheStepwiseReading) {
  RefetchNode node;
  // Set after the node is built, so that Info messages are dropped during the 300 rounds.
  logging::root().set_level(logging::Level::Warning);
  auto refetch = node_refetch();
  // The fixed seed gives the same rounds on each run with the same standard library, so a
  // disagreement can be reproduced.
  std::mt19937 random(20261227);
  const Json names = Json::array({"A", "B", "C", "D", "E", "F"});
  // Holds three ids that count as false, a pair that is equal by value, 2 and 2.0, and a text id.
  // So few names and ids make shared ids and repeated names frequent.
  const Json ids = Json::array({nullptr, 0, "", 1, 2, 3, 4, 2.0, "m5"});
  auto pick = [&](const Json& from) { return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)]; };
  // Both ends are included, so count(8) gives 0 to 8 and empty inputs occur too.
  auto count = [&](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
  int errors = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Json catalogue = Json::array(), minimal = Json::array(), vods = Json::array();
    for (int i = count(8); i > 0; --i) {
      // One record in four is in schedule on average. The label is the record's position, so
      // records that are otherwise equal can still be told apart in the result.
      catalogue.push_back(record(("r" + std::to_string(catalogue.size())).c_str(), pick(names).get<std::string>().c_str(),
                                 count(3) == 0 ? "In Schedule" : "Ready", pick(ids)));
    }
    for (int i = count(10); i > 0; --i) {
      // About one cloud record in 21 has no name. Catalogue records are always complete here, so a
      // LookupError can only come from these.
      minimal.push_back(count(20) == 0 ? Json{{"id_multimedia", pick(ids)}} : cloud_record(pick(names), pick(ids)));
    }
    for (int i = count(5); i > 0; --i) vods.push_back(pick(names));
    node.script_minimal(minimal);

    const std::optional<Json> expected = stepwise_choice(vods, catalogue, minimal);
    // Stays empty if the choice throws, which then equals the empty result of the stepwise
    // version. Both must therefore fail on the same inputs, not only agree where they succeed.
    std::optional<Json> got;
    try {
      got = refetch->compliant_vods_pending_reschedule_for(vods, refetch->downloadable_vods_for(catalogue));
    } catch (const LookupError&) {
      ++errors;
    }
    ASSERT_EQ(got, expected) << "vods " << vods << "\ncatalogue " << catalogue << "\nminimal " << minimal;
  }
  // Guards the test itself: if no round had thrown, the agreement on errors would have been
  // claimed without being tried.
  EXPECT_GT(errors, 0) << "no round met a nameless cloud record that was examined";
}

}  // namespace
}  // namespace zorvex::vod
