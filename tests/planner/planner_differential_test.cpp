// Randomized planner runs through the real service client over HTTP, against a plain stepwise
// reading of the rules over decoded Json written here: generated listings of a few thousand
// titles (duplicate names, nulls, missing keys, odd characters, numbers spelled every way), some
// with one fault planted. The requests sent, their bodies, the log lines, the gauge calls and the
// error or the result must agree byte for byte.
#include "outside/service_client.h"
#include "platform/json_decode.h"
#include "platform/logging.h"
#include "tests/planner/planner_fakes.h"
#include "tests/support/fake_service.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/vod_service_script.h"
#include "vod/planner/shelf_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zorvex::vod {
namespace {

using namespace zorvex::testing;

// --- Listings written as text, so that spelling varies where decoding makes it equal -------------

class Writer {
 public:
  // Keeps a reference to the caller's generator, not a copy, so each draw moves the shared
  // sequence on. Adding or reordering a draw changes the listings that follow for the same seed.
  explicit Writer(std::mt19937& rng) : rng_(rng) {}

  // True with probability p. It uses up a draw on each call, also when the outcome makes no
  // difference.
  bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(rng_) < p; }
  // A number from 0 to n - 1; n must be at least 1.
  int below(int n) { return std::uniform_int_distribution<>(0, n - 1)(rng_); }

  // A text, escaped one of several equivalent ways.
  std::string text(const std::string& s) {
    std::string out = "\"";
    // Bytes are taken as unsigned, so those of UTF-8 characters lie above 0x20 and are copied as
    // they are instead of being escaped as control characters.
    for (unsigned char c : s) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '/' && chance(0.5)) out += "\\/";
      else if (c < 0x20 || (c >= 'a' && c <= 'z' && chance(0.02))) {
        char buf[8];
        snprintf(buf, sizeof buf, chance(0.5) ? "\\u%04x" : "\\u%04X", c);
        out += buf;
      } else out.push_back(static_cast<char>(c));
    }
    return out + "\"";
  }

  // A whole number of megabytes or an id, in one of its spellings.
  std::string whole(long long v) {
    // Half of the draws give the plain number. For 12 the others give 12.0, 12e0 and 12.50, the
    // last of which has a fraction and so a different value.
    switch (below(6)) {
      case 0: return std::to_string(v) + ".0";
      case 1: return v == 0 ? "-0" : std::to_string(v) + "e0";
      case 2: return std::to_string(v) + ".50";
      default: return std::to_string(v);
    }
  }

  // An odd number: the kinds and edges of the number grammar.
  std::string odd_number() {
    // Holds the limits of 64-bit integers, among them 2^64 - 1 and 2^63, which fit an unsigned but
    // not a signed one. true and false belong here because the rules count them as 1 and 0.
    static const char* kOdd[] = {"18446744073709551615", "9223372036854775808", "-9223372036854775808", "-0.0",
                                 "1E2", "2.5e-3", "-7", "0", "true", "false", "1e308"};
    return kOdd[below(std::size(kOdd))];
  }

  std::mt19937& rng_;
};

// Four of the fifteen entries are empty, so roughly a quarter of the names carry no decoration.
const char* const kDecorations[] = {"", "", "", "", " ", "é", "\"q\"", "back\\slash", "a/b", "\n", "\x01",
                                    "\xF0\x9F\x98\x80", "日本", "A", "\t"};

// Names as written in a listing: mostly texts, a few null, booleans and numbers (1 and 1.0 and
// true name one title).
std::vector<std::string> name_pool(Writer& w, int n) {
  // The last entry is the text "1", which must stay a different title from the number 1.
  static const char* kOddNames[] = {"null", "1", "1.0", "true", "2.5", "-0.0", "0", "false", "\"1\""};
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    // The first name is kept a text, because planted entries and the closing catalogue record rely
    // on names[0] as an ordinary title.
    if (i > 0 && w.chance(0.01)) names.push_back(kOddNames[w.below(std::size(kOddNames))]);
    else names.push_back(w.text("t" + std::to_string(i) + kDecorations[w.below(std::size(kDecorations))]));
  }
  return names;
}

// Builds "[{...}, ...]" from objects given as lists of "key":value pairs already written.
std::string list_of(const std::vector<std::vector<std::string>>& objects, Writer& w) {
  std::string out = "[";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The space after a comma comes and goes, so that nothing can depend on one fixed layout.
    if (i) out += w.chance(0.5) ? ", " : ",";
    out += "{";
    for (std::size_t k = 0; k < objects[i].size(); ++k) {
      if (k) out += w.chance(0.3) ? ", " : ",";
      out += objects[i][k];
    }
    out += "}";
  }
  return out + "]";
}

// The key goes through text as well, so "name" may arrive with one of its letters written as an
// escape. The value must already be JSON.
std::string pair(Writer& w, const char* key, const std::string& value) { return w.text(key) + ":" + value; }

// count must stay last: its value, 16, is the modulus by which the test turns a round number into
// a fault.
enum class Fault {
  none, catalogue_without_name, location_name_list, priority_without_name_vod, kept_without_id, text_id,
  fifth_key, local_without_size, local_not_object, null_size, minimal_missing, minimal_without_name,
  invalid_body, availables_fails, priority_object, local_name_object, count
};

// The service's answers are kept as raw text, so the model and the real run decode the very same
// bytes.
struct Scenario {
  std::string all, locations, priority, local, minimal, availables = "true";
  int availables_status = 200;
  double vod_free, root_free;
  // Answers to successive mount questions. The last one repeats, so {true, false} gives true once
  // and false from then on.
  std::vector<bool> mounted;
};

// Makes one scenario, with at most one kind of fault planted. Random names are drawn with
// repetition, which yields duplicates in a listing as well as titles missing from it.
Scenario generate(std::mt19937& rng, Fault fault) {
  Writer w(rng);
  Scenario s;
  // From 1000 to 2999 titles.
  const int n = 1000 + w.below(2000);
  const auto names = name_pool(w, n);
  auto any_name = [&] { return names[w.below(n)]; };

  std::vector<std::vector<std::string>> catalogue;
  for (int i = 0; i < n; ++i) {
    std::vector<std::string> e{pair(w, "name", any_name())};
    // One entry in twenty has no size and one in twenty an odd one. Roll 1 gives a null size under
    // that fault and otherwise falls through to an ordinary size.
    const int roll = w.below(20);
    if (roll == 0) {
      // no size
    } else if (roll == 1 && fault == Fault::null_size) {
      e.push_back(pair(w, "size", "null"));
    } else if (roll == 2) {
      e.push_back(pair(w, "size", w.odd_number()));
    } else {
      e.push_back(pair(w, "size", w.whole(w.below(3000))));
    }
    if (w.chance(0.05)) e.push_back(pair(w, "size", w.whole(w.below(100))));  // sent twice: the last counts
    if (w.chance(0.1)) e.insert(e.begin(), pair(w, "extra", "[1, {\"x\": null}]"));
    // Moves the name away from the front, so its place in the object cannot matter.
    if (w.chance(0.02)) std::swap(e.front(), e.back());
    catalogue.push_back(e);
  }
  // Puts names[0] in the catalogue with size 1. As the last entry of that name it wins, so a
  // priority entry planted under names[0] is kept and reaches the later checks.
  catalogue.push_back({pair(w, "name", names[0]), pair(w, "size", "1")});
  // The index stays below n and therefore cannot hit the record just added at n.
  if (fault == Fault::catalogue_without_name) catalogue[w.below(n)] = {pair(w, "size", "1")};

  // Covers null, an empty text, "cloud" in a third of the draws and two other places. One with a
  // slash may also be spelled with an escape.
  auto location_value = [&]() -> std::string {
    switch (w.below(6)) {
      case 0: return "null";
      case 1: return "\"\"";
      case 2: case 3: return "\"cloud\"";
      case 4: return w.text("disk");
      default: return w.text("nas/1");
    }
  };
  std::vector<std::vector<std::string>> locations;
  for (int i = 0; i < n; ++i) {
    std::vector<std::string> e{pair(w, "name", any_name())};
    if (!w.chance(0.1)) e.push_back(pair(w, "location", location_value()));
    locations.push_back(e);
  }
  // A list cannot serve as a title name, so the lookup by name has to refuse it.
  if (fault == Fault::location_name_list) locations[w.below(n)] = {pair(w, "name", "[12]")};

  std::vector<std::vector<std::string>> priority;
  // In about one scenario in twenty the random ids are texts throughout, which can be ordered
  // among themselves; texts and numbers mixed cannot.
  const bool text_ids = w.chance(0.05);
  for (int i = 0; i < n; ++i) {
    std::vector<std::string> e;
    // One id in ten is drawn from 0 to 4, which produces many ties and so tests that equal ids
    // keep their order.
    const long long id = w.chance(0.9) ? w.below(n) : w.below(5);
    std::string id_text = text_ids ? w.text("id" + std::to_string(id)) : (w.chance(0.05) ? w.odd_number() : w.whole(id));
    e.push_back(pair(w, "id", id_text));
    // One name in ten is unknown to the catalogue, and such an entry has to be dropped.
    e.push_back(pair(w, "name_vod", (w.chance(0.9) ? any_name() : w.text("missing" + std::to_string(i)))));
    // This size, and the location below, must give way to the values from the catalogue and the
    // locations list.
    if (w.chance(0.1)) e.push_back(pair(w, "size", "999"));
    if (w.chance(0.1)) e.push_back(pair(w, "location", "\"x\""));
    if (w.chance(0.05)) std::reverse(e.begin(), e.end());
    priority.push_back(e);
  }
  // A fifth key does harm only on a kept entry.
  for (int i = 0; i < 5; ++i) priority.push_back({pair(w, "id", "1"), pair(w, "name_vod", w.text("missing")),
                                                  pair(w, "extra", "1")});
  // The position is drawn whether or not a fault uses it, so the draws that follow do not depend
  // on the fault through this line.
  const int at = w.below(n);
  if (fault == Fault::priority_without_name_vod) priority[at] = {pair(w, "id", "3")};
  if (fault == Fault::kept_without_id) priority[at] = {pair(w, "name_vod", names[0])};
  // A text id among numbers, under a name that is kept, so that the sort has to compare the two
  // kinds.
  if (fault == Fault::text_id) priority[at] = {pair(w, "id", "\"7\""), pair(w, "name_vod", names[0])};
  // This id is below the other numeric ids, so the title comes first in the order. If chosen, its
  // name is then looked up in a minimal list that lacks it.
  if (fault == Fault::minimal_missing) priority[at] = {pair(w, "id", "-1e300"), pair(w, "name_vod", names[0])};
  if (fault == Fault::fifth_key)
    priority[at] = {pair(w, "id", "1"), pair(w, "name_vod", names[0]), pair(w, "zz", "null")};

  std::vector<std::vector<std::string>> local;
  for (int i = 0; i < n / 2; ++i) {
    // Half of the stored titles share the common names; the others are known to no other listing
    // and can become candidates for deletion.
    std::vector<std::string> e{pair(w, "name", (w.chance(0.5) ? any_name() : w.text("local" + std::to_string(i))))};
    e.push_back(pair(w, "size", w.chance(0.9) ? w.whole(w.below(500)) : w.odd_number()));
    if (w.chance(0.3)) e.push_back(pair(w, "available", w.chance(0.5) ? "true" : "false"));
    if (w.chance(0.2)) e.push_back(pair(w, "location", "\"cloud\""));
    local.push_back(e);
  }
  if (fault == Fault::local_without_size) local[w.below(n / 2)] = {pair(w, "name", w.text("x"))};
  if (fault == Fault::local_name_object) local[w.below(n / 2)] = {pair(w, "name", "{}"), pair(w, "size", "1")};

  std::vector<std::vector<std::string>> minimal;
  for (int i = 0; i < n; ++i) {
    // Leaves the title planted in the priority list out of the minimal list.
    if (fault == Fault::minimal_missing && names[i] == names[0]) continue;
    std::vector<std::string> e{pair(w, "name", names[i]), pair(w, "uid", w.whole(i))};
    // Nested values, escapes and a repeated key, carried along to check that a chosen record
    // reaches the schedule request with its contents intact.
    if (w.chance(0.3)) e.push_back(pair(w, "meta", "{\"a\": [1, 2.5, \"\\u00e9\\n\"], \"b\": {\"c\": null}, \"a\": 3}"));
    if (w.chance(0.05)) e.push_back(pair(w, "uid", w.odd_number()));
    if (w.chance(0.3)) std::rotate(e.begin(), e.begin() + 1, e.end());
    minimal.push_back(e);
    // A later record of the same name replaces the whole earlier one, so its uid is not merged in.
    if (w.chance(0.05)) minimal.push_back({pair(w, "name", names[i]), pair(w, "later", "true")});
  }
  if (fault == Fault::minimal_without_name) minimal[w.below(minimal.size())] = {pair(w, "uid", "0")};

  s.all = list_of(catalogue, w);
  s.locations = list_of(locations, w);
  s.priority = fault == Fault::priority_object ? "{\"id\": 1}" : list_of(priority, w);
  s.local = list_of(local, w);
  // Drops the opening bracket and writes a new one followed by [1], which makes a list the first
  // element of an otherwise valid listing.
  if (fault == Fault::local_not_object) s.local = "[[1], " + s.local.substr(1);
  s.minimal = list_of(minimal, w);
  if (fault == Fault::invalid_body) {
    std::string* bodies[] = {&s.all, &s.locations, &s.priority, &s.local, &s.minimal};
    std::string& body = *bodies[w.below(5)];
    // Half a body is left unclosed, while a surplus bracket follows a complete value; both must
    // fail to decode.
    body = w.chance(0.5) ? body.substr(0, body.size() / 2) : body + "]";
  }
  if (fault == Fault::availables_fails) s.availables_status = 500;
  // true lets the cloud request go out; the empty list and 0.0 count as false and hold it back.
  s.availables = w.chance(0.5) ? "true" : (w.chance(0.5) ? "[]" : "0.0");

  // Room for part of the candidates, so that the walk often stops and the deletion rule runs.
  s.vod_free = w.chance(0.03) ? 4.9 : 5 + w.below(1500 * n / 1024 + 1) / 2.0;
  // Usually so large that the root never stops the walk. One scenario in ten gets 0 to 19; at
  // 9/1024 for a title, 1 GiB is enough for 113 titles.
  s.root_free = w.chance(0.1) ? w.below(20) : 1e6;
  s.mounted = {w.chance(0.5)};
  // Answers that change between questions show up a planner that asks once and remembers, or asks
  // at another moment.
  if (w.chance(0.1)) s.mounted = {true, false, true, true, false};
  return s;
}

// --- The rules, step by step, over decoded Json ----------------------------------------------------

struct Expected {
  // Filled by the model and by the real run in the same text form, so the two can be compared
  // field by field.
  std::vector<std::string> requests;
  std::vector<std::string> lines;
  std::vector<std::string> gauge;
  std::string error;   // "<kind>: <message>", or empty
  std::string result;  // the chosen records and the total, or "none"
};

// A type of its own for errors the rules demand. model catches nothing else, so a stray exception
// from the Json library is not taken for an expected error.
struct Raised {
  std::string kind, message;
};

// A name as a key: texts by their characters; null, booleans and numbers by value (1, 1.0 and
// true are one key), never equal to a text; lists and objects are no keys.
std::string key(const Json& name) {
  // The prefix keeps kinds apart: the text "1" gives "text 1", while 1, 1.0 and true give "whole
  // 1".
  if (name.is_string()) return "text " + name.get<std::string>();
  if (name.is_null()) return "null";
  if (name.is_boolean()) return "whole " + std::to_string(name.get<bool>());
  // Asked before the integer test, because that one is also true for unsigned numbers, and values
  // from 2^63 up would not fit a long long.
  if (name.is_number_unsigned()) return "whole " + std::to_string(name.get<unsigned long long>());
  if (name.is_number_integer()) return "whole " + std::to_string(name.get<long long>());
  if (name.is_number_float()) {
    const double v = name.get<double>();
    // The range is checked before the cast, as casting a double out of range is undefined. -0.0
    // becomes "whole 0"; 2.5 falls through to "float 2.5".
    if (std::isfinite(v) && std::trunc(v) == v && v >= -0x1p63 && v < 0x1p63) return "whole " + std::to_string((long long)v);
    // Whole doubles from 2^63 up to 2^64 get the same key as the unsigned integer of that value.
    if (std::isfinite(v) && std::trunc(v) == v && v >= 0 && v < 0x1p64) return "whole " + std::to_string((unsigned long long)v);
    return "float " + Json(v).dump();
  }
  throw Raised{"TypeError", "a title name cannot be a " + kind_name(name)};
}

// The order of the checks decides which error is reported: first that the entry is an object, then
// that it has the field, then that the value can be a key.
std::string key_of(const Json& entry, const char* field) {
  if (!entry.is_object())
    throw Raised{"TypeError", "cannot look up key '" + std::string(field) + "' in a value of kind " + kind_name(entry) +
                                  ", an object was needed"};
  if (!entry.contains(field)) throw Raised{"LookupError", "missing key '" + std::string(field) + "'"};
  const Json& name = entry.at(field);
  if (name.is_structured())
    throw Raised{"TypeError", "a title name cannot be a " + kind_name(name) + " (key '" + std::string(field) + "')"};
  return key(name);
}

const Json& listed(const Json& value, const std::string& what) {
  if (!value.is_array())
    throw Raised{"TypeError", what + ": a list was needed, got a value of kind " + kind_name(value)};
  return value;
}

std::map<std::string, Json> by_name(const Json& list, const std::string& what) {
  std::map<std::string, Json> out;
  // Assignment overwrites, so of several entries with one name the last counts, whole and not
  // merged.
  for (const Json& entry : listed(list, what)) out[key_of(entry, "name")] = entry;
  return out;
}

bool numeric(const Json& v) { return v.is_number() || v.is_boolean(); }
// Where long double has a 64-bit mantissa, 64-bit integers keep their exact value in a comparison
// with a float.
long double number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_unsigned()) return v.get<unsigned long long>();
  if (v.is_number_integer()) return v.get<long long>();
  return v.get<double>();
}

bool less_id(const Json& a, const Json& b) {
  if (numeric(a) && numeric(b)) {
    if (a.is_number_float() || b.is_number_float()) return number(a) < number(b);
    auto negative = [](const Json& v) { return v.is_number_integer() && !v.is_number_unsigned() && v.get<long long>() < 0; };
    // Signs are settled first. Turned into an unsigned number, -1 would become 2^64 - 1 and sort
    // last.
    if (negative(a) != negative(b)) return negative(a);
    if (negative(a)) return a.get<long long>() < b.get<long long>();
    // Booleans join in as 0 and 1; at this point both values are known not to be negative.
    auto u = [](const Json& v) { return v.is_boolean() ? (unsigned long long)v.get<bool>() : v.get<unsigned long long>(); };
    return u(a) < u(b);
  }
  if (a.is_string() && b.is_string()) return a.get<std::string>() < b.get<std::string>();
  // The message names the operands as the sort happened to compare them, so its text depends on
  // the sort's own sequence of comparisons.
  throw Raised{"TypeError", "'<' not supported between instances of " + kind_name(a) + " and " + kind_name(b)};
}

// Booleans count as 1 and 0; null and texts raise. The error comes when a title is weighed, so a
// null size further down the list than the walk gets does no harm.
double megabytes(const Json& size) {
  if (numeric(size)) return static_cast<double>(number(size));
  throw Raised{"TypeError", "unsupported operand type for +: " + kind_name(size) + " size"};
}

// Uses the platform's decoder with the service's URL, so that the expected message is the
// decoder's own text for the same body.
Json decode(const std::string& body, const std::string& path) {
  try {
    return json_decode::parse(body, "http://localhost:6000" + path);
  } catch (const Error& e) {
    throw Raised{"InvalidJson", e.what()};
  }
}

// Goes through a run in order: space check, ranked titles, stored titles, choice, deletion,
// scheduling. A Raised ends it, but what was recorded before stays in the result, so the requests
// and gauge calls that precede an error are compared too.
Expected model(const Scenario& s) {
  Expected x;
  std::size_t mount_asked = 0;
  auto mounted = [&] {
    x.gauge.push_back("gauge.mounted");
    // The index stops at the last answer, which then repeats.
    return s.mounted.at(std::min(mount_asked++, s.mounted.size() - 1));
  };
  auto vod = [&] { x.gauge.push_back("gauge.vod"); return s.vod_free; };
  auto root = [&] { x.gauge.push_back("gauge.root"); return s.root_free; };
  auto get = [&](const char* path, const std::string& body) {
    // Recorded before decoding, since the request has gone out even when the answer is unreadable.
    // The trailing space stands before the empty body, as in run.
    x.requests.push_back(std::string("GET ") + path + " ");
    return decode(body, path);
  };
  try {
    // Asks for the mount and then for just one of the two spaces. With 4.9 the result is below
    // zero and the plan ends here; exactly 5 goes on.
    const double volume = mounted() ? vod() : root();
    if (volume - 5 < 0) {
      x.lines.push_back("INFO:root:Not enough space in vod storage");
      x.result = "none";
      return x;
    }
    // Ranked titles.
    const auto catalogue = by_name(get("/vods/all", s.all), "all");
    const auto ranked_locations = by_name(get("/vods/locations", s.locations), "locations");
    Json priority = get("/vods/priority", s.priority);
    std::vector<Json> kept;
    listed(priority, "priority_vods");
    for (Json& entry : priority) {
      // The name is checked before the catalogue is searched, so a bad one raises even for an
      // entry that would be dropped.
      const std::string name = key_of(entry, "name_vod");  // a key
      auto global = catalogue.find(name);
      if (global == catalogue.end() || !truthy(global->second)) continue;
      auto location = ranked_locations.find(name);
      // A missing size becomes 0, but a null one stays null and raises later if the title is
      // weighed.
      entry["size"] = global->second.contains("size") ? global->second["size"] : Json(0);
      entry["location"] = location != ranked_locations.end() && truthy(location->second) && location->second.contains("location")
                              ? location->second["location"] : Json(nullptr);
      kept.push_back(entry);
    }
    // A separate pass after the loop: a bad name anywhere in the list is reported ahead of a
    // missing id.
    for (const Json& entry : kept)
      if (!entry.contains("id")) throw Raised{"LookupError", "missing key 'id'"};
    // Stable, so entries with equal ids, such as 1, 1.0 and true, stay in the service's order.
    std::stable_sort(kept.begin(), kept.end(), [](const Json& a, const Json& b) { return less_id(a["id"], b["id"]); });
    // Runs on the sorted list, so the error names a key of the first offending entry in id order.
    for (const Json& entry : kept)
      for (const auto& [key, value] : entry.items())
        if (key != "id" && key != "name_vod" && key != "size" && key != "location")
          throw Raised{"TypeError", "PriorityVod() got an unexpected keyword argument '" + key + "'"};

    // Stored titles.
    const auto locations = by_name(get("/vods/locations", s.locations), "locations");
    Json local = get("/vods/local", s.local);
    listed(local, "local_vods");
    for (Json& entry : local) {
      const std::string name = key_of(entry, "name");
      auto location = locations.find(name);
      // Replaces a location the service may have sent with the stored title; without a known one
      // the value is null.
      entry["location"] = location != locations.end() && truthy(location->second) && location->second.contains("location")
                              ? location->second["location"] : Json(nullptr);
    }
    // Checked once the names have been read, so a bad name later in the list takes precedence over
    // a missing size.
    for (const Json& entry : local)
      if (!entry.contains("size")) throw Raised{"LookupError", "missing key 'size'"};

    // The choice.
    double vod_space = vod() - 5;
    double root_space = root();
    // Without a mounted volume a title takes 9 more from the storage space: size 1000 costs
    // 1009/1024. With one, the 9 is charged to the root in the walk below.
    const int extra = mounted() ? 0 : 9;
    // Pointers into kept, which must not grow or be reordered from here on.
    std::vector<const Json*> candidates, chosen;
    std::set<std::string> local_names;
    for (const Json& l : local) local_names.insert(key(l["name"]));
    for (const Json& p : kept)
      if (!local_names.count(key(p["name_vod"]))) candidates.push_back(&p);
    for (const Json* c : candidates) {
      // The mount is asked again for each candidate that is reached, and each question appears in
      // the gauge log.
      if (mounted()) root_space -= 9 / 1024.0;
      vod_space -= (megabytes((*c)["size"]) + extra) / 1024.0;
      // The space is taken off first and stays negative, which the deletion rule reads later. With
      // 1 GiB on a mounted volume, size 1000 leaves 0.023; size 100 then gives -0.074 and ends the
      // walk, and no smaller title further on is tried.
      if (vod_space < 0 || root_space < 0) break;
      chosen.push_back(c);
    }
    std::set<std::string> chosen_names;
    for (const Json* h : chosen) chosen_names.insert(key((*h)["name_vod"]));
    bool remain = false;
    // Goes by name, so a second entry for a title already chosen does not count as left over.
    for (const Json* c : candidates) remain = remain || !chosen_names.count(key((*c)["name_vod"]));
    // Lack of room on the root alone does not lead to deletions.
    if (vod_space < 0 && remain) {
      std::set<std::string> priority_names;
      for (const Json& p : kept) priority_names.insert(key(p["name_vod"]));
      Json names = Json::array();
      // Follows the order of the stored list and keeps duplicates. A null location differs from
      // "cloud", so such a title is named as well.
      for (const Json& l : local)
        if (l["location"] != "cloud" && !priority_names.count(key(l["name"]))) names.push_back(l["name"]);
      // With nothing to delete no request is sent, rather than one with an empty list.
      if (!names.empty()) x.requests.push_back("POST /vods/delete " + Json{{"names", names}}.dump());
    }

    // Scheduling.
    if (!chosen.empty()) {
      // The minimal list is fetched only when a title was chosen.
      const auto minimal = by_name(get("/vods/minimal", s.minimal), "minimal");
      Json vods = Json::array();
      for (const Json* c : chosen) {
        const Json& name = (*c)["name_vod"];
        auto record = minimal.find(key(name));
        if (record == minimal.end())
          throw Raised{"LookupError", name.is_string() ? quoted_text(name.get<std::string>()) : text_form(name)};
        // Passes on the whole record, not just the name, including keys the planner has no use
        // for.
        vods.push_back(record->second);
      }
      x.requests.push_back("POST /vods/schedule/local " + Json{{"vods", vods}}.dump());
    }
    // Asked even when no title was chosen.
    x.requests.push_back("GET /vods/availables ");
    // A failure here is logged and does not end the run: the result below is still built.
    if (s.availables_status != 200) {
      x.lines.push_back("ERROR:root:Error on scheduling all vods in cloud: 500 Server Error: Internal Server Error for "
                        "url: http://localhost:6000/vods/availables");
    } else {
      if (truthy(decode(s.availables, "/vods/availables")))
        x.requests.push_back("POST /vods/schedule/all {\"location\":\"cloud\"}");
      // Written also when the answer was false and no request went out.
      x.lines.push_back("INFO:root:Scheduling all vods in cloud");
    }
    Json records = Json::array();
    double total = 0;
    for (const Json* c : chosen) {
      records.push_back(Json::array({(*c)["id"], (*c)["name_vod"], (*c)["size"], (*c)["location"]}));
      // Adds up the sizes alone, without the 9 charged for a title while the room was checked.
      if (!(*c)["size"].is_null()) total += megabytes((*c)["size"]) / 1024;
    }
    x.result = records.dump() + " " + format_float(total);
  } catch (const Raised& raised) {
    // result stays empty on an error, as it does in run.
    x.error = raised.kind + ": " + raised.message;
  }
  return x;
}

// --- The real run --------------------------------------------------------------------------------

class NoEnv : public outside::Env {
 public:
  // A fixed answer, so that the client gets an Env without a configuration file being read.
  Json priority_sync() const override { return true; }
};

// The names match the kinds the model raises. "other" is not among them, so an unexpected
// exception shows up as a difference.
std::string kind_of(const std::exception& e) {
  if (dynamic_cast<const InvalidJson*>(&e)) return "InvalidJson";
  if (dynamic_cast<const LookupError*>(&e)) return "LookupError";
  if (dynamic_cast<const TypeError*>(&e)) return "TypeError";
  return "other";
}

// Plays the scenario through the real planner and records it in the model's form. The answers are
// scripted before the planner starts, and the same client serves both queries and the planner.
Expected run(const Scenario& s) {
  FakeService fake;
  route_local_vod_service(fake);
  script(fake, outside::endpoint::all, {json_answer(200, s.all)});
  // This one answer has to serve two requests, as the ranked and the stored titles each fetch the
  // locations.
  script(fake, outside::endpoint::locations, {json_answer(200, s.locations)});
  script(fake, outside::endpoint::priority_vods, {json_answer(200, s.priority)});
  script(fake, outside::endpoint::local_vods, {json_answer(200, s.local)});
  script(fake, outside::endpoint::minimal, {json_answer(200, s.minimal)});
  script(fake, outside::endpoint::availables, {json_answer(s.availables_status, s.availables)});
  script_accepting_requests(fake);

  auto log = std::make_shared<CallLog>();
  // The gauge writes its calls to log, which is read after the run to compare their order and
  // number.
  auto gauge = std::make_shared<FakeGauge>(s.vod_free, s.root_free, s.mounted, log);
  auto client = outside::make_vod_client(std::make_shared<NoEnv>());
  auto planner = make_shelf_planner(make_stored_titles_query(client), make_ranked_titles_query(client), gauge, client);

  Expected got;
  // Starts just before the run, so that the captured lines belong to the planner.
  StderrCapture err;
  try {
    auto result = planner->execute();
    if (!result) {
      got.result = "none";
    } else {
      Json records = Json::array();
      for (const PriorityVod& v : result->vods_to_be_download)
        records.push_back(Json::array({v.id, v.name_vod, v.size, v.location}));
      got.result = records.dump() + " " + format_float(result->space_after_download);
    }
  } catch (const std::exception& e) {
    got.error = kind_of(e) + ": " + e.what();
  }
  // Capturing ends before the lines are read, also after an exception, since the catch above lets
  // control come here.
  err.stop();
  got.lines = err.lines();
  got.gauge = log->calls();
  for (const auto& r : fake.requests()) got.requests.push_back(r.method + " " + r.path + " " + r.body);
  return got;
}

TEST(PlannerDifferential, RandomListingsGiveTheSameRequestsLinesAndResult) {
  logging::basic_config();
  // The model expects INFO lines, which a higher level would hold back.
  logging::root().set_level(logging::Level::Info);
  const int kRounds = 48;
  int finished = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Seeded from the round alone, so a failing round comes out the same when it is run again.
    std::mt19937 rng(7919 * round + 1);
    // The first 16 rounds have no fault; the other 32 go through the 16 values twice. Round 20
    // gives 20 % 16 = 4, kept_without_id.
    const auto fault = round < 16 ? Fault::none : static_cast<Fault>(round % static_cast<int>(Fault::count));
    SCOPED_TRACE("round " + std::to_string(round) + ", fault " + std::to_string(static_cast<int>(fault)));
    const Scenario s = generate(rng, fault);
    const Expected want = model(s);
    const Expected got = run(s);
    // Counts the rounds that end with a plan, leaving out errors and runs without enough space.
    finished += want.error.empty() && want.result != "none";
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.gauge, want.gauge);
    // Must stop on a difference, because the loop below indexes both lists by one number.
    ASSERT_EQ(got.requests.size(), want.requests.size());
    for (std::size_t i = 0; i < want.requests.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      // Compared as a plain condition, with the first 300 characters printed, since a schedule
      // request can hold a great many records.
      EXPECT_TRUE(got.requests[i] == want.requests[i])
          << got.requests[i].substr(0, 300) << "\n  against\n" << want.requests[i].substr(0, 300);
    }
  }
  // The generator must mostly reach the end of a run, or the later steps go unchecked.
  EXPECT_GE(finished, 12);
}

}  // namespace
}  // namespace zorvex::vod
