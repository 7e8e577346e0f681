// The stored and ranked titles queries over a fake client: completion from the location and
// catalogue entries, last-of-a-name wins, the id order, and the errors that end a run.
#include "tests/planner/planner_fakes.h"
#include "vod/ranked_titles_query.h"
#include "vod/stored_titles_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorvex::vod {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zorvex::testing::FakeClient;

const Json null = nullptr;

// --- Stored titles ---------------------------------------------------------------------------

Json stored_records(const std::vector<LocalVod>& records) {
  Json out = Json::array();
  for (const auto& r : records) out.push_back(Json::array({r.name, r.size, r.location}));
  return out;
}

TEST(StoredTitlesQuery, CompletesEachLocalEntryWithItsLocation) {
  struct Case {
    const char* name;
    Json locations;
    Json local_vods;
    Json expected;  // [name, size, location] per record
  };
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
    auto client = std::make_shared<FakeClient>();
    client->answers = {{"locations", c.locations}, {"local_vods", c.local_vods}};
    auto records = make_stored_titles_query(client)->execute();
    // Compared as text so that a whole number turned fractional (7 against 7.0) shows.
    EXPECT_EQ(stored_records(records).dump(), c.expected.dump());
    EXPECT_THAT(client->log->calls(), ElementsAre("client.locations", "client.local_vods"));
  }
}

TEST(StoredTitlesQuery, ErrorsEndTheRunAtTheirPoint) {
  struct Case {
    const char* name;
    Json locations;
    Json local_vods;
    bool locations_fail;
    std::vector<std::string> calls;
    bool lookup_error;  // else a type error or the client's own error
  };
  const Json one_local = Json::parse(R"([{"name": "A", "size": 1}])");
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
    if (c.lookup_error) {
      EXPECT_THROW(query->execute(), LookupError);
    } else {
      EXPECT_THROW(query->execute(), Error);
    }
    EXPECT_EQ(client->log->calls(), c.calls);
  }
}

// --- Ranked titles ---------------------------------------------------------------------------

Json ranked_records(const std::vector<PriorityVod>& records) {
  Json out = Json::array();
  for (const auto& r : records) out.push_back(Json::array({r.id, r.name_vod, r.size, r.location}));
  return out;
}

TEST(RankedTitlesQuery, KeepsCatalogueTitlesCompletedAndOrderedById) {
  struct Case {
    const char* name;
    Json all;
    Json locations;
    Json priority_vods;
    Json expected;  // [id, name_vod, size, location] per record
  };
  const Json abc = Json::parse(R"([{"name": "A", "size": 1}, {"name": "B", "size": 2}, {"name": "C", "size": 3}])");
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
  const std::vector<std::string> all_three = {"client.all", "client.locations", "client.priority_vods"};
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
    client->answers = {{"all", Json::parse(R"([{"name": "A"}, {"name": "B"}])")}, {"priority_vods", c.priority_vods}};
    if (c.failing) client->failures[c.failing] = std::make_exception_ptr(ConnectionFailure("refused"));
    try {
      make_ranked_titles_query(client)->execute();
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      if (c.message) {
        EXPECT_THAT(error.what(), HasSubstr(c.message));
      }
    }
    EXPECT_EQ(client->log->calls(), c.calls);
  }
}

TEST(PriorityVod, FromKeywordsTakesExactlyTheFourFields) {
  auto vod = PriorityVod::from_keywords(Json::parse(R"({"location": "cloud", "size": null, "name_vod": "A", "id": 7})"));
  EXPECT_EQ(ranked_records({vod}), Json::parse(R"([[7, "A", null, "cloud"]])"));

  struct Case {
    const char* name;
    Json entry;
    const char* message;
  };
  const Case cases[] = {
      {"missing size", Json::parse(R"({"id": 1, "name_vod": "A", "location": null})"),
       "missing required argument 'size'"},
      {"a fifth key", Json::parse(R"({"id": 1, "name_vod": "A", "size": 1, "location": null, "x": 0})"),
       "unexpected keyword argument 'x'"},
      {"not an object", Json::array({1, "A", 1, nullptr}), "must be a mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
    EXPECT_EQ(id_less(c.a, c.b), c.less);
  }
  EXPECT_THROW(id_less(1, "1"), TypeError);
  EXPECT_THROW(id_less(nullptr, nullptr), TypeError);
  EXPECT_THROW(id_less(Json::array(), Json::array()), TypeError);
}

}  // namespace
}  // namespace zorvex::vod
