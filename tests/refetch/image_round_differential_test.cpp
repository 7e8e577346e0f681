// The whole image reschedule round (missing images, catalogue, cloud records, schedule request)
// through the real client and fake services, on generated answers of a few thousand titles,
// checked byte for byte against a plain stepwise reading of the rules over decoded Json: the
// schedule body, the log lines, the requests made and the error that ends a run.
#include "vod/refetch/artwork_gap_query.h"
#include "vod/refetch/image_refetch.h"

#include "platform/errors.h"
#include "platform/json_decode.h"
#include "tests/refetch/refetch_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

namespace zorvex::vod {
namespace {

using testing::RefetchNode;

// What one round shows from outside.
struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> local_requests;
  std::size_t cloud_requests = 0;
  std::vector<std::string> posted;
  std::string error;  // "<kind>: <message>", empty when the run ended normally
  Json result;        // what execute returned, when it did
};

// The kind goes in front of the message, so two runs agree only when both type and text are the
// same. An exception of an unlisted type is tagged with its typeid name and still compares unequal
// to a listed one.
std::string error_text(const std::exception& e) {
  if (dynamic_cast<const LookupError*>(&e)) return std::string("LookupError: ") + e.what();
  if (dynamic_cast<const TypeError*>(&e)) return std::string("TypeError: ") + e.what();
  return std::string("other ") + typeid(e).name() + ": " + e.what();
}

// A linear scan using only Json equality. It needs neither a hash nor an ordering for mixed names
// and ids, at the price of quadratic rounds.
bool contains(const std::vector<Json>& list, const Json& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The rules read plainly, one step after the other, over the decoded answers.
Outcome stepwise_round(const std::string& missing_body, const std::string& catalogue_body,
                       const std::string& minimal_body) {
  Outcome out;
  // Each request is recorded before its answer is decoded, so a run that fails on an answer still
  // lists the request that fetched it.
  out.local_requests.push_back("GET /vods/verify/missing_images");
  const Json vods = json_decode::parse(missing_body, "missing")["missing"];
  out.lines.push_back("INFO:root:dev-log: vods " + text_form(vods));
  // A round with no names ends here, before the catalogue or the cloud is asked. The outcome then
  // holds one request and two log lines.
  if (!truthy(vods)) {
    out.lines.push_back("INFO:root:No vods to reschedule");
    out.result = Json::array();
    return out;
  }
  // Lines and requests gathered before a throw stay in the outcome, so a failed run is compared on
  // its partial trace as well as on its error.
  try {
    out.local_requests.push_back("GET /files");
    const Json catalogue = json_decode::parse(catalogue_body, "catalogue");
    std::vector<Json> downloadables;
    for (const Json& r : require_list(catalogue, "the catalogue")) {
      // Status is read from every record before any name is looked at, so a missing status wins
      // over a missing name further up the list. The match is exact: "in schedule" and "In
      // Schedule " both stay downloadable.
      if (require_key(r, "status") != "In Schedule") downloadables.push_back(r);
    }
    // Both iterators must belong to one list, so require_list has to return vods itself and not a
    // copy. Names that are not a list fail only here, after the catalogue's statuses were read.
    const std::vector<Json> requested(require_list(vods, "vods").begin(), vods.end());
    // Two full passes fix which error is reported: if record 5 lacks its id and record 9 its name,
    // the run ends on the name. Records already in schedule were dropped above and may lack either
    // key.
    for (const Json& r : downloadables) require_key(r, "name");
    for (const Json& r : downloadables) require_key(r, "id_multimedia");

    // Kept in catalogue order with repeats: two downloadable records of one requested name are
    // both scheduled.
    std::vector<Json> founded, founded_names;
    for (const Json& r : downloadables) {
      if (contains(requested, r["name"])) {
        founded.push_back(r);
        founded_names.push_back(r["name"]);
      }
    }
    // (id, the last downloadable record of that id)
    std::vector<std::pair<Json, Json>> by_multimedia;
    for (const Json& r : downloadables) {
      const Json& id = r["id_multimedia"];
      if (!truthy(id)) continue;
      auto it = std::find_if(by_multimedia.begin(), by_multimedia.end(), [&](const auto& e) { return e.first == id; });
      // A later record replaces the earlier one but keeps its place. With records A and B both
      // under id 4, the candidate for 4 is B.
      if (it == by_multimedia.end()) by_multimedia.emplace_back(id, r); else it->second = r;
    }
    std::vector<Json> missing;  // in the order of first request
    for (const Json& name : requested) {
      // A repeated name is kept once, at its first place: b, a, b gives b, a. Without this a
      // repeated name could claim a second group.
      if (!contains(founded_names, name) && !contains(missing, name)) missing.push_back(name);
    }

    // The cloud is asked even when every name was found, and not at all when a check on the
    // catalogue or the names has thrown.
    out.cloud_requests = 1;
    const Json minimal = json_decode::parse(minimal_body, "minimal");
    // The cloud records that share one multimedia id, together with the catalogue record that
    // would be scheduled in their stead.
    struct Group {
      Json id;
      std::vector<Json> names;
      bool nameless = false;
      Json candidate;
    };
    std::vector<Group> groups;
    for (const Json& r : require_list(minimal, "the minimal vods")) {
      // The id is required of each cloud record, including those whose id the catalogue does not
      // know.
      const Json& id = require_key(r, "id_multimedia");
      if (!truthy(id)) continue;
      auto owner = std::find_if(by_multimedia.begin(), by_multimedia.end(), [&](const auto& e) { return e.first == id; });
      // Skipping unknown ids before looking at the name means a nameless record under such an id
      // cannot fail the run.
      if (owner == by_multimedia.end()) continue;
      auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == id; });
      // Groups stand in the order their ids first appear in the cloud answer, and that order
      // decides which group a missing name tries first.
      if (it == groups.end()) it = groups.insert(groups.end(), Group{id, {}, false, owner->second});
      if (r.contains("name")) it->names.push_back(r["name"]); else it->nameless = true;
    }

    std::vector<Json> substitutes, claimed;
    for (const Json& name : missing) {
      for (const Group& g : groups) {
        // Looking up a key in an empty object raises the same error a nameless record would. It
        // comes before the match, so reaching the group is enough. Say the first group holds x and
        // the second is nameless: asking for x can stop at the first, while asking for y walks on
        // and fails.
        if (g.nameless) require_key(Json::object(), "name");  // examining the group reads every name
        // A group serves one missing name at most, and a candidate already found under its own
        // name is passed over, with the walk going on to later groups. Claims go by id, so two
        // groups whose candidates share a name can both be used.
        if (contains(g.names, name) && !contains(claimed, g.id) && !contains(founded_names, g.candidate["name"])) {
          substitutes.push_back(g.candidate);
          claimed.push_back(g.id);
          break;
        }
      }
    }
    // Both lines are written after the walk, so a run that fails on a nameless group has neither.
    // The first lists names, the second whole catalogue records.
    out.lines.push_back("INFO:root:dev-log: founded_downlodable_vods " + text_form(Json(founded_names)));
    out.lines.push_back("INFO:root:dev-log: founded_missing_vods " + text_form(Json(substitutes)));

    Json result = Json::array();
    // Records found by name come first, in catalogue order, then substitutes in the order of the
    // missing names. The posted body follows this order.
    for (const Json& r : founded) result.push_back(r);
    for (const Json& r : substitutes) result.push_back(r);
    if (result.empty()) {
      out.lines.push_back("INFO:root:The following vods are not able to be rescheduled: " + text_form(vods));
      out.result = Json::array();
      return out;
    }
    Json schedules = Json::array();
    for (const Json& r : result) {
      // Every entry is built before the request is recorded, so one record without titleMetadata
      // means nothing is posted, although the two lines above are already logged.
      schedules.push_back(Json{{"vod_id", require_key(r, "name")},
                               {"title_metadata", require_key(r, "titleMetadata")},
                               {"status", "WAITING"}});
    }
    out.local_requests.push_back(testing::kScheduleLine);
    out.posted.push_back(Json{{"schedules", schedules}}.dump());
    out.result = result;
  } catch (const std::exception& e) {
    out.error = error_text(e);
  }
  return out;
}

// Writes JSON text of every shape the services might send: duplicate keys, escapes for the same
// characters, numbers of every kind and textual form.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  // Gives 0 to n - 1, so n must be at least 1. The standard fixes the engine's output but not this
  // distribution or shuffle, so one seed may produce different rounds under another standard
  // library.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool one_in(int n) { return below(n) == 0; }

  // The same decoded text may be written in different ways.
  std::string text(const std::string& plain) {
    std::string out = "\"";
    // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would fall under the
    // control character branch. Here they pass through unchanged.
    for (unsigned char c : plain) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += one_in(2) ? "\\n" : "\\u000a";
      else if (c < 0x20) out += "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
      else if (c == '/' && one_in(2)) out += "\\/";
      else if (c == 'e' && one_in(4)) out += "\\u0065";
      else out += static_cast<char>(c);
    }
    return out + "\"";
  }

  std::string pool_name(int i) {
    static const char* const kOdd[] = {"", " it's", " \"q\"", " back\\slash", " caf\xc3\xa9", " \xe4\xb8\xad",
                                       " \xf0\x9f\x98\x80", " tab\tnl\n", "\x01\x1f", "/sl"};
    // Every third index takes an odd ending, cycling through the ten: 3 gives "t3 it's", 27 gives
    // "t27/sl", and 30 is back to the plain "t30".
    return "t" + std::to_string(i) + (i % 3 == 0 ? kOdd[i / 3 % 10] : "");
  }

  // A name: mostly a text of the pool, sometimes a number or another kind.
  std::string name(int pool) {
    // About one draw in seven leaves the pool. The numbers come from a range of five, so 3 and 3.0
    // both turn up as names.
    switch (below(40)) {
      case 0: return std::to_string(below(5));
      case 1: return std::to_string(below(5)) + ".0";
      case 2: return "null";
      case 3: return one_in(2) ? "true" : "false";
      case 4: return "\"\"";
      case 5: return "\"\\ud83d\\ude00 e\"";
      default: return text(pool_name(below(pool)));
    }
  }

  // A multimedia id: mostly whole numbers written many ways, and every kind that may stand for one.
  std::string id(int ids) {
    const int n = 1 + below(ids);
    // One whole number gets several spellings: 12 may be written 12, 12.0, 12e0 or 120e-1. The
    // text, list and object kinds fold n to a few values, so that these also repeat across records
    // and form groups.
    switch (below(30)) {
      case 0: return "null";
      case 1: return "0";
      case 2: return "\"\"";
      case 3: return "false";
      case 4: return "true";
      case 5: return std::to_string(n) + ".0";
      case 6: return std::to_string(n) + "e0";
      case 7: return std::to_string(n * 10) + "e-1";
      case 8: return "\"m" + std::to_string(n % 7) + "\"";
      case 9: return "[" + std::to_string(n % 3) + (one_in(2) ? ".0" : "") + "]";
      case 10: return R"({"k": 1, "k": )" + std::to_string(n % 3) + "}";
      case 11: return "18446744073709551615";
      case 12: return "-7";
      case 13: return "-0.0";
      case 14: return "2.5";
      case 15: return "9007199254740993";
      default: return std::to_string(n);
    }
  }

  std::string number() {
    static const char* const kNumbers[] = {"0", "-0", "1.50", "1e300", "-2.5E-3", "18446744073709551615",
                                           "-9223372036854775808", "9223372036854775808", "123456789012", "1E2",
                                           "0.1", "100000000000000000000", "5e-324", "-1.0"};
    // The bound repeats the length of the table and must change with it.
    return kNumbers[below(14)];
  }

  std::string value(int depth) {
    // Past depth 2 only the scalar cases remain, which ends the recursion: containers open at
    // depths 0 to 2 and their innermost values sit at depth 3.
    switch (below(depth > 2 ? 5 : 8)) {
      case 0: return "null";
      case 1: return one_in(2) ? "true" : "false";
      case 2: return number();
      case 3:
      case 4: return text(pool_name(below(50)) + (one_in(3) ? "'" : ""));
      case 5: {
        std::string out = "[";
        for (int i = below(4); i > 0; --i) out += value(depth + 1) + (i > 1 ? ", " : "");
        return out + "]";
      }
      default: {
        std::string out = "{";
        // The letter a stands twice among the four, so repeated keys within one object are common.
        for (int i = below(4); i > 0; --i) out += text(std::string(1, "abca"[below(4)])) + ":" + value(depth + 1) + (i > 1 ? "," : "");
        return out + "}";
      }
    }
  }

  std::string status() {
    static const char* const kStatuses[] = {"\"Ready\"", "\"In Schedule\"", "\"In Schedule\"", "\"in schedule\"",
                                            "\"In Schedule \"", "null", "3", "\"In Sch\\u0065dule\""};
    // Three of the eight entries decode to "In Schedule", one of them through an escape, so about
    // three records in eight are not downloadable.
    return kStatuses[below(8)];
  }

  // Fields in a shuffled order; a key may come twice, and then its last value counts.
  std::string object(std::vector<std::pair<std::string, std::string>> fields) {
    std::shuffle(fields.begin(), fields.end(), random_);
    // The repeated key goes last and takes the value of whichever field was shuffled to the front,
    // possibly another key's. A "missing" list can thus turn into the number of "checked".
    if (!fields.empty() && one_in(15)) fields.push_back({fields[below(fields.size())].first, fields[0].second});
    std::string out = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out += (i ? (one_in(2) ? ", " : ",") : "") + text(fields[i].first) + (one_in(2) ? ": " : ":") + fields[i].second;
    }
    return out + "}";
  }

  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
};

// Kinds of answers a round may get, most of them well formed.
enum class Fault { None, NoStatus, NoName, NoId, NotAnObject, NoTitleMetadata, CloudNoId, CloudNotAnObject,
                   // The fault is picked by casting a number from 1 to 13, so None has to stay
                   // first and a new entry needs a wider range there.
                   CloudNoName, CatalogueNotAList, MinimalNotAList, NamesNotAList, EmptyNames, CatalogueFails };

// The answers are kept as raw text, because repeated keys and number spellings would be lost once
// decoded.
struct Round {
  std::string missing, catalogue, minimal;
  bool catalogue_fails = false;
};

Round make_round(Generator& g) {
  Round round;
  // The pools shrink with the catalogue so that names and ids repeat: 1200 titles share about 600
  // names and 400 ids.
  const int titles = 500 + g.below(2500), pool = std::max(2, titles / 2), ids = std::max(2, titles / 3);
  const int lost = 20 + g.below(200), cloud = 300 + g.below(2500);
  // A nameless cloud record decides a run only in a narrow case, so it comes more often.
  const Fault fault = g.one_in(8)   ? Fault::CloudNoName
                      : g.one_in(3) ? static_cast<Fault>(1 + g.below(13))
                                    : Fault::None;
  // These texts never occur in the catalogue's name pool, so such a name can be served only
  // through a cloud record.
  auto lost_name = [&] { return g.text("lost " + std::to_string(g.below(lost)) + (g.one_in(5) ? " \xc3\xa9'" : "")); };

  std::vector<std::string> records;
  for (int i = 0; i < titles; ++i) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"name", g.name(pool)}, {"status", g.status()}, {"id_multimedia", g.id(ids)}, {"titleMetadata", g.value(0)}};
    if (g.one_in(4)) fields.push_back({"size", g.number()});
    records.push_back(g.object(fields));
  }
  auto break_one = [&](const char* key) {
    // The replacement is "Ready" because a missing name or id matters only in a downloadable
    // record. The key must be one of the four below, since erasing the end iterator is undefined.
    const int at = g.below(titles);
    std::vector<std::pair<std::string, std::string>> fields = {
        {"name", g.name(pool)}, {"status", "\"Ready\""}, {"id_multimedia", g.id(ids)}, {"titleMetadata", g.value(0)}};
    fields.erase(std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; }));
    records[at] = g.object(fields);
  };
  if (fault == Fault::NoStatus) break_one("status");
  if (fault == Fault::NoName) break_one("name");
  if (fault == Fault::NoId) break_one("id_multimedia");
  // Only a record that gets chosen is asked for its titleMetadata, so a tenth of the draws lose it
  // to make a hit likely.
  if (fault == Fault::NoTitleMetadata) for (int i = 0; i < titles / 10; ++i) break_one("titleMetadata");
  if (fault == Fault::NotAnObject) records[g.below(titles)] = g.one_in(2) ? "\"a text\"" : "[1]";

  std::vector<std::string> cloud_records, cloud_ids;
  for (int k = 0; k < cloud; ++k) {
    // Kept index by index beside the records, so that a nameless record can later be given the id
    // of a chosen one.
    cloud_ids.push_back(g.id(ids));
    std::vector<std::pair<std::string, std::string>> fields = {{"id_multimedia", cloud_ids.back()}};
    fields.push_back({"name", g.one_in(3) ? g.name(pool) : lost_name()});
    if (g.one_in(5)) fields.push_back({"uid", g.number()});
    cloud_records.push_back(g.object(fields));
  }
  if (fault == Fault::CloudNoId) cloud_records[g.below(cloud)] = g.object({{"name", lost_name()}});
  // A record without a name fails the walk only if the walk reaches its group.
  std::vector<std::string> names;
  // A few names now and then, so that one name's walk decides how a run ends.
  const int asked = fault == Fault::CloudNoName || g.one_in(4) ? 1 + g.below(4) : 20 + g.below(400);
  for (int i = asked; i > 0; --i) names.push_back(g.one_in(2) ? g.name(pool) : lost_name());
  // Placed in the group of a record naming a requested name, so that its walk may reach it.
  if (fault == Fault::CloudNoName) {
    // Names are compared decoded, as one name may be escaped differently in the two answers.
    std::vector<Json> wanted;
    for (const std::string& name : names) wanted.push_back(json_decode::parse(name, "name"));
    int named = g.below(cloud - 1);
    // The last record is left out of the search, so there is a place after the chosen one for the
    // nameless record.
    for (int k = 0; k < cloud - 1; ++k) {
      const Json record = json_decode::parse(cloud_records[k], "record");
      if (record.contains("name") && contains(wanted, record["name"])) {
        named = k;
        break;
      }
    }
    // Lands between named + 1 and cloud - 1, never on the naming record itself: with 300 records
    // and named at 298, the only choice is 299.
    const int at = named + 1 + g.below(cloud - 1 - named);
    cloud_records[at] = g.object({{"id_multimedia", cloud_ids[named]}});
  }
  if (fault == Fault::CloudNotAnObject) cloud_records[g.below(cloud)] = "null";


  auto list = [](const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
  };
  round.catalogue = fault == Fault::CatalogueNotAList ? R"({"files": )" + list(records) + "}" : list(records);
  round.minimal = fault == Fault::MinimalNotAList ? R"({"a": 1})" : list(cloud_records);
  std::string missing = fault == Fault::NamesNotAList ? g.text("lost 1") : fault == Fault::EmptyNames ? "[]" : list(names);
  round.missing = g.object({{"missing", missing}, {"checked", std::to_string(g.below(100))}});
  round.catalogue_fails = fault == Fault::CatalogueFails;
  return round;
}

// `with_result`: through execute, which also returns the records posted; otherwise as the runner
// runs it.
Outcome real_round(const Round& round, bool with_result) {
  RefetchNode node;
  node.local.on("GET", "/vods/verify/missing_images", testing::json_answer(200, round.missing));
  node.local.on("GET", "/files", testing::json_answer(round.catalogue_fails ? 500 : 200, round.catalogue));
  node.cloud.on("GET", "/info/minimal", testing::json_answer(200, round.minimal));
  node.accept_schedules();
  auto gap_query = make_artwork_gap_query(make_vod_client_api(make_env()));
  auto refetch = make_image_refetch(make_vod_client_api(make_env()));
  Outcome out;
  try {
    // Only this path has a result to compare; the other leaves it at its default.
    if (with_result) out.result = refetch->execute(gap_query->execute());
    else refetch->reschedule(gap_query->execute());
  } catch (const std::exception& e) {
    out.error = error_text(e);
  }
  out.lines = node.lines();
  out.local_requests = node.local.request_lines();
  out.cloud_requests = node.cloud.requests().size();
  out.posted = node.posted_bodies();
  return out;
}

TEST(ImageRoundDifferential, RequestsBodiesAndLinesMatchTheStepwiseReading) {
  Generator g(20260114);
  // These counts guard the generator: without them, a change that made all rounds end alike would
  // still pass.
  int posted = 0, failed = 0, substituted = 0;
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const Round round = make_round(g);
    // A failed catalogue request does not end the run: it goes on as if the catalogue were empty.
    Outcome expected = stepwise_round(round.missing, round.catalogue_fails ? "[]" : round.catalogue, round.minimal);
    if (round.catalogue_fails) {
      // The catalogue is fetched right after the names are logged, so its error line belongs
      // second, behind the line with the vods.
      expected.lines.insert(expected.lines.begin() + 1,
                            "ERROR:root:Error fetching global vods in VodClientAPI.all: "
                            "500 Server Error: Internal Server Error for url: http://localhost:6000/files");
    }
    const bool with_result = i % 2 == 0;
    const Outcome got = real_round(round, with_result);

    EXPECT_EQ(got.error, expected.error);
    EXPECT_EQ(got.lines, expected.lines);
    EXPECT_EQ(got.local_requests, expected.local_requests);
    EXPECT_EQ(got.cloud_requests, expected.cloud_requests);
    ASSERT_EQ(got.posted, expected.posted);
    if (expected.error.empty() && with_result) {
      EXPECT_EQ(got.result, expected.result);
    }
    posted += !expected.posted.empty();
    failed += !expected.error.empty();
    for (const std::string& line : expected.lines) {
      // Counts the rounds that logged at least one substitute.
      substituted += line.starts_with("INFO:root:dev-log: founded_missing_vods [") &&
                     line != "INFO:root:dev-log: founded_missing_vods []";
    }
  }
  // The generated rounds must reach every ending.
  EXPECT_GT(posted, 20);
  EXPECT_GT(failed, 5);
  EXPECT_GT(substituted, 20);
}

}  // namespace
}  // namespace zorvex::vod
