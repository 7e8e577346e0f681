// The stored and ranked titles queries over a fake client: completion from the location and
// catalogue entries, last-of-a-name wins, the id order, and the errors that end a run.
#include "tests/planner/planner_fakes.h"
#include "vod/planner/ranked_titles_query.h"
#include "vod/planner/stored_titles_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zorvex::vod {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zorvex::testing::FakeClient;
using zorvex::testing::surrounded;

const Json null = nullptr;

// --- Stored titles ---------------------------------------------------------------------------

Json stored_records(const std::vector<LocalVod>& records) {
  Json out = Json::array();
  for (const auto& r : records) out.push_back(Json::array({r.name, r.size, r.location}));
  return out;
}

// Runs one stored titles query over scripted locations and local titles, and checks the requests
// as well as the records: one of each kind, locations first. The expected value holds one [name,
// size, location] row per record.
void expect_stored_records(const Json& locations, const Json& local_vods, const Json& expected) {
  auto client = std::make_shared<FakeClient>();
  client->answers = {{"locations", locations}, {"local_vods", local_vods}};
  auto records = make_stored_titles_query(client)->execute();
  // Compared as text so that a whole number turned fractional (7 against 7.0) shows.
  EXPECT_EQ(stored_records(records).dump(), expected.dump());
  EXPECT_THAT(client->log->calls(), ElementsAre("client.locations", "client.local_vods"));
}

// The local entries drive the result: one record each, in list order, repeats included. The
// locations only supply a lookup by name, so an entry such as elsewhere, which has no local
// counterpart, yields no record.
TEST(StoredTitlesQuery, CompletesEachLocalEntryWithItsLocation) {
  struct Case {
    const char* name;
    Json locations;
    Json local_vods;
    Json expected;  // [name, size, location] per record
  };
  // In the location variants a missing key, an explicit null and an unknown name all end as null,
  // while an empty text stays a text. A location carried by the local entry itself has no say: A's
  // disk gives way to cloud, and B's disk gives way to null because no location entry names B.
  const Case cases[] = {
      {"no local entries", Json::parse(R"([{"name": "A", "location": "cloud"}])"), Json::array(), Json::array()},
      {"no location entries", Json::array(), Json::parse(R"([{"name": "A", "size": 1}, {"name": "B", "size": 2}])"),
       Json::parse(R"([["A", 1, null], ["B", 2, null]])")},
      {"location variants",
       Json::parse(R"([{"name": "nokey"}, {"name": "null", "location": null}, {"name": "empty", "location": ""},
                       {"name": "cloud", "location": "cloud"}, {"name": "elsewhere", "location": "x"}])"),
       Json::parse(R"([{"name": "nokey", "size": 1}, {"name": "null", "size": 1}, {"name": "empty", "size": 1},
                       {"name": "cloud", "size": 1}, {"name": "unknown", "size": 1}])"),
       Json::parse(R"([["nokey", 1, null], ["null", 1, null], ["empty", 1, ""], ["cloud", 1, "cloud"],
                       ["unknown", 1, null]])")},
      {"the later location entry of a name decides",
       Json::parse(R"([{"name": "A", "location": "disk"}, {"name": "A", "location": "cloud"}])"),
       Json::parse(R"([{"name": "A", "size": 1}])"), Json::parse(R"([["A", 1, "cloud"]])")},
      {"an entry's own location is replaced, null included",
       Json::parse(R"([{"name": "A", "location": "cloud"}])"),
       Json::parse(R"([{"name": "A", "size": 1, "location": "disk"}, {"name": "B", "size": 1, "location": "disk"}])"),
       Json::parse(R"([["A", 1, "cloud"], ["B", 1, null]])")},
      {"same name twice gives two records in order",
       Json::parse(R"([{"name": "A", "location": "nas"}])"),
       Json::parse(R"([{"name": "A", "size": 1}, {"name": "B", "size": 3}, {"name": "A", "size": 2}])"),
       Json::parse(R"([["A", 1, "nas"], ["B", 3, null], ["A", 2, "nas"]])")},
      {"sizes pass unchanged", Json::array(),
       Json::parse(R"([{"name": "A", "size": 7}, {"name": "B", "size": 1.5}, {"name": "C", "size": null}])"),
       Json::parse(R"([["A", 7, null], ["B", 1.5, null], ["C", null, null]])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_stored_records(c.locations, c.local_vods, c.expected);
  }
}

TEST(StoredTitlesQuery, ErrorsEndTheRunAtTheirPoint) {
  // The logged calls mark where the run stopped. A bad location entry ends it before the local
  // titles are requested, so the locations are indexed before the second request; a bad local
  // entry shows both calls.
  struct Case {
    const char* name;
    Json locations;
    Json local_vods;
    bool locations_fail;
    std::vector<std::string> calls;
    bool lookup_error;  // else a type error or the client's own error
  };
  const Json one_local = Json::parse(R"([{"name": "A", "size": 1}])");
  // The last row has a good entry A before the incomplete B. The error for B still ends the run,
  // so no partial list comes back.
  const Case cases[] = {
      {"locations fails", Json::array(), one_local, true, {"client.locations"}, false},
      {"location entry without name", Json::parse(R"([{"location": "cloud"}])"), one_local, false,
       {"client.locations"}, true},
      {"location entry with a list as name", Json::parse(R"([{"name": ["A"]}])"), one_local, false,
       {"client.locations"}, false},
      {"local_vods gives null", Json::array(), null, false, {"client.locations", "client.local_vods"}, false},
      {"local entry without name", Json::array(), Json::parse(R"([{"size": 1}])"), false,
       {"client.locations", "client.local_vods"}, true},
      {"local entry without size", Json::array(), Json::parse(R"([{"name": "A", "size": 1}, {"name": "B"}])"), false,
       {"client.locations", "client.local_vods"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<FakeClient>();
    client->answers = {{"locations", c.locations}, {"local_vods", c.local_vods}};
    if (c.locations_fail) client->failures["locations"] = std::make_exception_ptr(ConnectionFailure("refused"));
    auto query = make_stored_titles_query(client);
    // A missing key must give a LookupError. The other rows end in different types, such as the
    // client's ConnectionFailure or the TypeError for a list as name, so they are checked against
    // their common base, Error.
    if (c.lookup_error) {
      EXPECT_THROW(query->execute(), LookupError);
    } else {
      EXPECT_THROW(query->execute(), Error);
    }
    EXPECT_EQ(client->log->calls(), c.calls);
  }
}

// Names are keys, not only texts: null, numbers and booleans match an equal key and no text.
TEST(StoredTitlesQuery, OddNamesAreKeysThatMatchNoText) {
  struct Case {
    const char* name;
    Json locations;
    Json local_vods;
    Json expected;  // [name, size, location] per record
  };
  // The first three rows reuse this pair of lists and must reproduce text_records: odd location
  // entries at either end neither replace the location of a text name nor stop the run.
  const Json text_locations = Json::parse(R"([{"name": "A", "location": "cloud"}, {"name": "B", "location": "disk"}])");
  const Json text_locals = Json::parse(R"([{"name": "A", "size": 1}, {"name": "B", "size": 2}])");
  const Json text_records = Json::parse(R"([["A", 1, "cloud"], ["B", 2, "disk"]])");
  // The last row builds two keys, one from 1.0 and one from false. The locals 1 and true both get
  // "one", 0 and -0.0 both get "zero", and null gets null since it equals neither. Each record
  // keeps its name in its own form, so true is not rewritten as 1. The text 1 and the text None
  // are keys of their own beside the number 1 and null.
  const Case cases[] = {
      {"null-named location entry", surrounded(text_locations, Json::parse(R"([{"name": null, "location": "x"}])")),
       text_locals, text_records},
      {"number-named location entries",
       surrounded(text_locations, Json::parse(R"([{"name": 1, "location": "x"}, {"name": 0.5, "location": "x"}])")),
       text_locals, text_records},
      {"boolean-named location entries",
       surrounded(text_locations, Json::parse(R"([{"name": true, "location": "x"}, {"name": false}])")), text_locals,
       text_records},
      {"a text that reads like a number is a text",
       Json::parse(R"([{"name": 1, "location": "number"}, {"name": "1", "location": "text"}])"),
       Json::parse(R"([{"name": "1", "size": 1}])"), Json::parse(R"([["1", 1, "text"]])")},
      {"null-named local entry finds the null-named location entry",
       Json::parse(R"([{"name": null, "location": "nas"}, {"name": "None", "location": "text"}])"),
       Json::parse(R"([{"name": null, "size": 3}, {"name": "A", "size": 1}])"),
       Json::parse(R"([[null, 3, "nas"], ["A", 1, null]])")},
      {"1, 1.0 and true are one key; 0, -0.0 and false another",
       Json::parse(R"([{"name": 1.0, "location": "one"}, {"name": false, "location": "zero"}])"),
       Json::parse(R"([{"name": 1, "size": 1}, {"name": true, "size": 2}, {"name": 0, "size": 3},
                       {"name": -0.0, "size": 4}, {"name": null, "size": 5}])"),
       Json::parse(R"([[1, 1, "one"], [true, 2, "one"], [0, 3, "zero"], [-0.0, 4, "zero"], [null, 5, null]])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_stored_records(c.locations, c.local_vods, c.expected);
  }
}

TEST(StoredTitlesQuery, ListsAndObjectsAsNamesAreTypeErrors) {
  struct Case {
    const char* name;
    Json locations;
    Json local_vods;
    std::vector<std::string> calls;
  };
  const Json one_local = Json::parse(R"([{"name": "A", "size": 1}])");
  // The local entries named [1] and {} carry no size either, and a missing size alone gives a
  // LookupError. The TypeError expected here therefore shows that the name is checked before the
  // size is read.
  const Case cases[] = {
      {"location entry named by an object", Json::parse(R"([{"name": {"k": 1}}])"), one_local,
       {"client.locations"}},
      {"local entry named by a list", Json::array(), Json::parse(R"([{"name": "A", "size": 1}, {"name": [1]}])"),
       {"client.locations", "client.local_vods"}},
      {"local entry named by an object", Json::array(), Json::parse(R"([{"name": {}}])"),
       {"client.locations", "client.local_vods"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<FakeClient>();
    client->answers = {{"locations", c.locations}, {"local_vods", c.local_vods}};
    EXPECT_THROW(make_stored_titles_query(client)->execute(), TypeError);
    EXPECT_EQ(client->log->calls(), c.calls);
  }
}

// --- Ranked titles ---------------------------------------------------------------------------

Json ranked_records(const std::vector<PriorityVod>& records) {
  // The columns are id, name, size and location, matching the expected rows. A null location is
  // kept as a value, so each row has four columns.
  Json out = Json::array();
  for (const auto& r : records) out.push_back(Json::array({r.id, r.name_vod, r.size, r.location}));
  return out;
}

// The priority list ranks the titles, the catalogue decides which entries are kept and supplies
// the size, and the locations supply the location. A size or location carried by a priority entry
// is overwritten, so A's 999 becomes 1.
TEST(RankedTitlesQuery, KeepsCatalogueTitlesCompletedAndOrderedById) {
  struct Case {
    const char* name;
    Json all;
    Json locations;
    Json priority_vods;
    Json expected;  // [id, name_vod, size, location] per record
  };
  const Json abc = Json::parse(R"([{"name": "A", "size": 1}, {"name": "B", "size": 2}, {"name": "C", "size": 3}])");
  // Ids true, 2 and 2.5 sort as 1, 2 and 2.5, and the record keeps true as written. Two entries
  // with id 2 stay in list order, C before A, which an unstable sort would not guarantee. A
  // catalogue entry without a size counts as 0 but an explicit null stays null; for locations both
  // come out as null. An extra key matters only on an entry that is kept.
  const Case cases[] = {
      {"empty catalogue skips every entry", Json::array(), Json::parse(R"([{"name": "A", "location": "cloud"}])"),
       Json::parse(R"([{"id": 1, "name_vod": "A"}])"), Json::array()},
      {"empty priority list", abc, Json::array(), Json::array(), Json::array()},
      {"ids 5, 1, 3 come back ascending", abc, Json::array(),
       Json::parse(R"([{"id": 5, "name_vod": "A"}, {"id": 1, "name_vod": "B"}, {"id": 3, "name_vod": "C"}])"),
       Json::parse(R"([[1, "B", 2, null], [3, "C", 3, null], [5, "A", 1, null]])")},
      {"equal ids keep the list's order", abc, Json::array(),
       Json::parse(R"([{"id": 2, "name_vod": "C"}, {"id": 1, "name_vod": "B"}, {"id": 2, "name_vod": "A"}])"),
       Json::parse(R"([[1, "B", 2, null], [2, "C", 3, null], [2, "A", 1, null]])")},
      {"mixed whole and fractional ids compare by value", abc, Json::array(),
       Json::parse(R"([{"id": 2.5, "name_vod": "A"}, {"id": 2, "name_vod": "B"}, {"id": true, "name_vod": "C"}])"),
       Json::parse(R"([[true, "C", 3, null], [2, "B", 2, null], [2.5, "A", 1, null]])")},
      {"the later catalogue entry of a name wins",
       Json::parse(R"([{"name": "A", "size": 100}, {"name": "A", "size": 200}])"), Json::array(),
       Json::parse(R"([{"id": 1, "name_vod": "A"}])"), Json::parse(R"([[1, "A", 200, null]])")},
      {"catalogue sizes: missing is 0, null stays null",
       Json::parse(R"([{"name": "A"}, {"name": "B", "size": null}, {"name": "C", "size": 1.5}])"), Json::array(),
       Json::parse(R"([{"id": 1, "name_vod": "A"}, {"id": 2, "name_vod": "B"}, {"id": 3, "name_vod": "C"}])"),
       Json::parse(R"([[1, "A", 0, null], [2, "B", null, null], [3, "C", 1.5, null]])")},
      {"location variants",
       Json::parse(R"([{"name": "A"}, {"name": "B"}, {"name": "C"}, {"name": "D"}, {"name": "E"}])"),
       Json::parse(R"([{"name": "B"}, {"name": "C", "location": null}, {"name": "D", "location": "cloud"},
                       {"name": "E", "location": ""}])"),
       Json::parse(R"([{"id": 1, "name_vod": "A"}, {"id": 2, "name_vod": "B"}, {"id": 3, "name_vod": "C"},
                       {"id": 4, "name_vod": "D"}, {"id": 5, "name_vod": "E"}])"),
       Json::parse(R"([[1, "A", 0, null], [2, "B", 0, null], [3, "C", 0, null], [4, "D", 0, "cloud"],
                       [5, "E", 0, ""]])")},
      {"names match exactly and located-only titles are skipped", abc,
       Json::parse(R"([{"name": "Z", "location": "cloud"}])"),
       Json::parse(R"([{"id": 1, "name_vod": "a"}, {"id": 2, "name_vod": "Z"}, {"id": 3, "name_vod": "A "},
                       {"id": 4, "name_vod": "A"}])"),
       Json::parse(R"([[4, "A", 1, null]])")},
      {"an entry's own size and location are replaced", abc, Json::array(),
       Json::parse(R"([{"id": 1, "name_vod": "A", "size": 999, "location": "cloud"}])"),
       Json::parse(R"([[1, "A", 1, null]])")},
      {"a fifth key on a skipped entry does no harm", abc, Json::array(),
       Json::parse(R"([{"id": 1, "name_vod": "nope", "extra": 1}, {"id": 2, "name_vod": "A"}])"),
       Json::parse(R"([[2, "A", 1, null]])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<FakeClient>();
    client->answers = {{"all", c.all}, {"locations", c.locations}, {"priority_vods", c.priority_vods}};
    auto records = make_ranked_titles_query(client)->execute();
    EXPECT_EQ(ranked_records(records).dump(), c.expected.dump());
    // The three requests go out in this order in each row, even where an empty catalogue already
    // means an empty result.
    EXPECT_THAT(client->log->calls(), ElementsAre("client.all", "client.locations", "client.priority_vods"));
  }
}

TEST(RankedTitlesQuery, ErrorsEndTheRunWithoutAList) {
  struct Case {
    const char* name;
    Json priority_vods;
    const char* failing;  // a client operation that raises, or nullptr
    std::vector<std::string> calls;
    const char* message;  // part of the error's message, or nullptr
  };
  // A malformed or unsortable priority entry is found only once all the lists are in, so those
  // rows share these three calls.
  const std::vector<std::string> all_three = {"client.all", "client.locations", "client.priority_vods"};
  // The two rows about the order of ids hold two kept entries each, because a comparison needs a
  // pair. Null ids are refused even against each other. The fifth key is an error here since A is
  // in the catalogue, unlike the skipped entry that may carry one.
  const Case cases[] = {
      {"all fails", Json::array(), "all", {"client.all"}, "refused"},
      {"locations fails", Json::array(), "locations", {"client.all", "client.locations"}, "refused"},
      {"a kept entry with a fifth key", Json::parse(R"([{"id": 1, "name_vod": "A", "extra": true}])"), nullptr,
       all_three, "unexpected keyword argument 'extra'"},
      {"a kept entry without id", Json::parse(R"([{"name_vod": "A"}])"), nullptr, all_three, nullptr},
      {"an entry without name_vod", Json::parse(R"([{"id": 1}])"), nullptr, all_three, nullptr},
      {"a number id with a text id", Json::parse(R"([{"id": 1, "name_vod": "A"}, {"id": "2", "name_vod": "B"}])"),
       nullptr, all_three, "not supported"},
      {"null ids", Json::parse(R"([{"id": null, "name_vod": "A"}, {"id": null, "name_vod": "B"}])"), nullptr,
       all_three, "not supported"},
      {"priority_vods gives an object", Json::parse(R"({"id": 1})"), nullptr, all_three, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<FakeClient>();
    // Both names are in the catalogue, so the priority entries that bear them are kept and reach
    // the stricter checks on their fields and ids; a skipped entry would not.
    client->answers = {{"all", Json::parse(R"([{"name": "A"}, {"name": "B"}])")}, {"priority_vods", c.priority_vods}};
    if (c.failing) client->failures[c.failing] = std::make_exception_ptr(ConnectionFailure("refused"));
    try {
      make_ranked_titles_query(client)->execute();
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      // Rows without a message only require that some Error is raised, whichever type it is.
      if (c.message) {
        EXPECT_THAT(error.what(), HasSubstr(c.message));
      }
    }
    EXPECT_EQ(client->log->calls(), c.calls);
  }
}

// Catalogue, location and priority entries named by null, a number or a boolean: a run with them
// gives the records of a run without them, unless a priority entry bears an equal name.
TEST(RankedTitlesQuery, OddNamesAreKeysThatMatchNoText) {
  struct Case {
    const char* name;
    const char* list;  // where the odd entries go, first and last
    Json odd;          // the odd entries
  };
  // The odd priority entries have id 0, so one that was kept would come out ahead of A and fail
  // the comparison at the first record. In the second catalogue row 1 and true are the same key;
  // they collide with each other without touching A or B.
  const Case cases[] = {
      {"catalogue: null", "all", Json::parse(R"([{"name": null, "size": 1}])")},
      {"catalogue: numbers and booleans", "all",
       Json::parse(R"([{"name": 1, "size": 1}, {"name": 2.5}, {"name": true}, {"name": false}, {"name": -7}])")},
      {"locations: null, a number, a boolean", "locations",
       Json::parse(R"([{"name": null, "location": "x"}, {"name": 3, "location": "x"}, {"name": true}])")},
      {"priority list: null, a number, a boolean", "priority_vods",
       Json::parse(R"([{"id": 0, "name_vod": null}, {"id": 0, "name_vod": 1}, {"id": 0, "name_vod": false},
                       {"id": 0, "name_vod": 0.5}])")},
  };
  const Json all = Json::parse(R"([{"name": "A", "size": 1}, {"name": "B", "size": 2}])");
  const Json locations = Json::parse(R"([{"name": "A", "location": "cloud"}])");
  const Json priority = Json::parse(R"([{"id": 2, "name_vod": "B"}, {"id": 1, "name_vod": "A"}])");
  const Json expected = Json::parse(R"([[1, "A", 1, "cloud"], [2, "B", 2, null]])");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The map is built afresh for each row, so only one list is altered at a time.
    std::map<std::string, Json> answers = {{"all", all}, {"locations", locations}, {"priority_vods", priority}};
    answers[c.list] = surrounded(answers[c.list], c.odd);
    auto client = std::make_shared<FakeClient>();
    client->answers = answers;
    auto records = make_ranked_titles_query(client)->execute();
    EXPECT_EQ(ranked_records(records).dump(), expected.dump());
    EXPECT_THAT(client->log->calls(), ElementsAre("client.all", "client.locations", "client.priority_vods"));
  }
}

TEST(RankedTitlesQuery, APriorityNameFindsOnlyAnEqualKey) {
  struct Case {
    const char* name;
    Json catalogue_name;
    Json location_name;
    Json name_vod;
    bool kept;  // kept with size 5, and location "nas" when the location entry's name is equal too
    bool located;
  };
  // Numbers compare by exact value across types. 9007199254740992 is 2 to the 53rd and has an
  // exact double; the next whole number has none and would round down to it, so converting before
  // comparing would match the two wrongly. Likewise 18446744073709551615 would round up to 2 to
  // the 64th. A text equals neither the number nor the null it spells, and null equals neither
  // false nor 0.
  const Case cases[] = {
      {"null finds null", nullptr, nullptr, nullptr, true, true},
      {"whole number finds its float", 1, 1, 1.0, true, true},
      {"true finds 1", 1, 1.0, true, true, true},
      {"false finds 0 and -0.0", 0, -0.0, false, true, true},
      {"a fraction finds itself", 2.5, 2.5, 2.5, true, true},
      {"a big whole number finds its exact float", Json(9007199254740992LL), Json(9007199254740992ULL),
       9007199254740992.0, true, true},
      {"located under another key", nullptr, 0, nullptr, true, false},
      {"text 1 is not 1", 1, 1, "1", false, false},
      {"1 is not text 1", "1", "1", 1, false, false},
      {"null is not the text None", "None", "None", nullptr, false, false},
      {"null is not false", false, false, nullptr, false, false},
      {"one past a double's digits is not that double", Json(9007199254740993LL), Json(9007199254740993LL),
       9007199254740992.0, false, false},
      {"the largest whole number is not 2 to the 64th", Json(18446744073709551615ULL),
       Json(18446744073709551615ULL), 18446744073709551616.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<FakeClient>();
    client->answers = {{"all", Json::array({{{"name", c.catalogue_name}, {"size", 5}}})},
                       {"locations", Json::array({{{"name", c.location_name}, {"location", "nas"}}})},
                       {"priority_vods", Json::array({{{"id", 1}, {"name_vod", c.name_vod}}})}};
    auto records = make_ranked_titles_query(client)->execute();
    Json expected = Json::array();
    // The record carries the name as the priority entry wrote it, so a 1.0 found under the
    // catalogue's 1 comes out as 1.0. A catalogue match without a location match still gives a
    // record, with null as its location.
    if (c.kept) expected.push_back(Json::array({1, c.name_vod, 5, c.located ? Json("nas") : Json(nullptr)}));
    EXPECT_EQ(ranked_records(records).dump(), expected.dump());
  }
}

TEST(RankedTitlesQuery, ListsAndObjectsAsNamesAreTypeErrors) {
  struct Case {
    const char* name;
    const char* list;
    Json entries;
    std::vector<std::string> calls;
  };
  // A priority entry whose name is merely unknown is skipped; one named by a list cannot be looked
  // up at all and ends the run. The calls show that the names of one list are checked before the
  // next list is requested.
  const Case cases[] = {
      {"catalogue entry named by a list", "all", Json::parse(R"([{"name": ["A"]}])"), {"client.all"}},
      {"catalogue entry named by an object", "all", Json::parse(R"([{"name": {}}])"), {"client.all"}},
      {"location entry named by an object", "locations", Json::parse(R"([{"name": {"A": 1}}])"),
       {"client.all", "client.locations"}},
      {"priority entry named by a list", "priority_vods", Json::parse(R"([{"id": 1, "name_vod": []}])"),
       {"client.all", "client.locations", "client.priority_vods"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<FakeClient>();
    client->answers["all"] = Json::parse(R"([{"name": "A"}])");
    client->answers[c.list] = c.entries;
    EXPECT_THROW(make_ranked_titles_query(client)->execute(), TypeError);
    EXPECT_EQ(client->log->calls(), c.calls);
  }
}

TEST(TitleRecords, CopiesKeepTheirTextsAfterTheQueryAndTheOtherCopiesAreGone) {
  // A record's texts live as long as some record or copy views them, whoever made it.
  std::vector<LocalVod> local_copies;
  std::vector<PriorityVod> priority_copies;
  {
    // The client, its answers and both query results are destroyed at the end of this block, so
    // whatever the copies outside still refer to must be kept alive by the copies themselves.
    auto client = std::make_shared<FakeClient>();
    client->answers = {{"all", Json::parse(R"([{"name": "title-one", "size": 1}, {"name": "B", "size": 2}])")},
                       {"locations", Json::parse(R"([{"name": "title-one", "location": "cloud-north"}])")},
                       {"priority_vods", Json::parse(R"([{"id": 2, "name_vod": "title-one"}, {"id": 1, "name_vod": "B"}])")},
                       {"local_vods", Json::parse(R"([{"name": "title-one", "size": "big"}, {"name": "B", "size": 1}])")}};
    std::vector<PriorityVod> priority = make_ranked_titles_query(client)->execute();
    std::vector<LocalVod> local = make_stored_titles_query(client)->execute();
    // Id 2 sorts after B's id 1, so title-one is at index 1.
    priority_copies.push_back(priority[1]);
    local_copies = local;
    // This record mixes origins: its name and size are made here, while its location is copied
    // from a query record. One record must be able to keep texts from different sources alive.
    local_copies.push_back(LocalVod{.name = Value(std::string("own copy")), .size = Value(Json::parse(R"([1, "x"])")),
                                    .location = local[0].location});
  }
  // At this point local_copies holds title-one, B and own copy. Moving the first out and erasing
  // it leaves B at 0 and own copy at 1, the index read below. The erase shifts the remaining
  // records by assignment, so their texts must survive that as well.
  LocalVod moved = std::move(local_copies[0]);
  local_copies.erase(local_copies.begin());
  // The copy is made before clear() destroys its source, which leaves it as the last priority
  // record with those texts.
  const PriorityVod again = priority_copies[0];
  priority_copies.clear();
  EXPECT_EQ(Json::array({again.id, again.name_vod, again.size, again.location}).dump(),
            R"([2,"title-one",1,"cloud-north"])");
  EXPECT_EQ(Json::array({moved.name, moved.size, moved.location}).dump(), R"(["title-one","big","cloud-north"])");
  EXPECT_EQ(Json::array({local_copies[1].name, local_copies[1].size, local_copies[1].location}).dump(),
            R"(["own copy",[1,"x"],"cloud-north"])");
}

TEST(PriorityVod, FromKeywordsTakesExactlyTheFourFields) {
  // Fields are matched by key and not by position: the object lists them in reverse. An explicit
  // null size counts as given, whereas leaving the key out is an error in the table below.
  auto vod = PriorityVod::from_keywords(Json::parse(R"({"location": "cloud", "size": null, "name_vod": "A", "id": 7})"));
  EXPECT_EQ(ranked_records({vod}), Json::parse(R"([[7, "A", null, "cloud"]])"));

  struct Case {
    const char* name;
    Json entry;
    const char* message;
  };
  // An array with the four values in the right order is refused as well, since keys are needed.
  // The null location in the first row is present, so only the size is reported missing.
  const Case cases[] = {
      {"missing size", Json::parse(R"({"id": 1, "name_vod": "A", "location": null})"),
       "missing required argument 'size'"},
      {"a fifth key", Json::parse(R"({"id": 1, "name_vod": "A", "size": 1, "location": null, "x": 0})"),
       "unexpected keyword argument 'x'"},
      {"not an object", Json::array({1, "A", 1, nullptr}), "must be a mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only TypeError is caught; an error of another type would leave the test body and fail the
    // test.
    try {
      PriorityVod::from_keywords(c.entry);
      ADD_FAILURE() << "no error";
    } catch (const TypeError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
}

TEST(PriorityVod, IdsCompareAsNumbersOrTexts) {
  struct Case {
    const char* name;
    Json a, b;
    bool less;
  };
  // Mixed signs must not pass through one integer type first. Converted to unsigned, -1 would
  // equal 18446744073709551615 instead of being below it; converted to signed, that number would
  // become -1 and fall below 9223372036854775807. Texts compare character by character, so a10
  // precedes a9 because 1 comes before 9.
  const Case cases[] = {
      {"whole numbers", 1, 2, true},
      {"negative below unsigned", -1, Json(18446744073709551615ULL), true},
      {"big unsigned above signed", Json(18446744073709551615ULL), 9223372036854775807LL, false},
      {"whole below fraction", 2, 2.5, true},
      {"equal whole and fraction", 2, 2.0, false},
      {"a whole number too big for a double's digits", 9007199254740993LL, 9007199254740992.0, false},
      {"false below true", false, true, true},
      {"true equals 1", true, 1, false},
      {"texts by character", "a10", "a9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order is strict: equal values, such as 2 and 2.0 or true and 1, give false, so a sort
    // that uses it treats them as ties.
    EXPECT_EQ(id_less(c.a, c.b), c.less);
  }
  // A number has no order against a text, and null and lists have none even against themselves.
  // Each pair throws instead of giving false, so an unsuitable id cannot pass as an equal one.
  EXPECT_THROW(id_less(1, "1"), TypeError);
  EXPECT_THROW(id_less(nullptr, nullptr), TypeError);
  EXPECT_THROW(id_less(Json::array(), Json::array()), TypeError);
}

}  // namespace
}  // namespace zorvex::vod
