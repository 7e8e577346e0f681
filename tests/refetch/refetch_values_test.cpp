// The value index against plain Json equality: whatever order and spread the values come in, a
// value gets the id of the first value equal to it, and a lookup finds exactly those.
#include "vod/refetch/refetch_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zorvex::vod {
namespace {

// The id the index must give `value`: the place of the first equal value among the distinct
// values seen, or a new one.
std::uint32_t expected_id(std::vector<Json>& seen, const Json& value, bool add) {
  // A plain linear scan with Json's ==, slow but independent of how the index stores its values.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == value) return static_cast<std::uint32_t>(i);
  }
  if (add) seen.push_back(value);
  // UINT32_MAX means not found, matching the value_or(UINT32_MAX) the test puts on the index's
  // answers.
  return add ? static_cast<std::uint32_t>(seen.size() - 1) : UINT32_MAX;
}

struct Case {
  const char* what;
  std::vector<std::string> interned;  // each as JSON text, interned from a decoded listing
  std::vector<std::string> probes;    // looked up afterwards
  bool densely = false;               // index_densely() between the two
};

// run_of(1, 3, 3) gives 1, 4, 7. The last number computed, from + step * (count - 1), has to fit
// in 64 signed bits.
std::vector<std::string> run_of(std::int64_t from, std::int64_t step, int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(std::to_string(from + step * i));
  return texts;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Texts of every length up to 40, and each with its first or its last byte changed.
std::vector<std::string> alike_texts(bool changed) {
  std::vector<std::string> texts;
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  for (std::size_t size = 0; size <= base.size(); ++size) {
    const std::string text = base.substr(0, size);
    texts.push_back(Json(text).dump());
    if (!changed || size == 0) continue;
    // `abc` gives `_bc` and `ab_`, and a one-letter text gives `_` twice. The base holds no
    // underscore, so a changed text equals none of the plain ones and its lookup must fail.
    for (const std::size_t at : {std::size_t{0}, size - 1}) {
      std::string other = text;
      other[at] = '_';
      texts.push_back(Json(other).dump());
    }
  }
  return texts;
}

std::vector<std::string> shuffled(std::vector<std::string> texts) {
  // A fixed seed, so a failing order comes back on the next run.
  std::mt19937 random(7);
  std::shuffle(texts.begin(), texts.end(), random);
  return texts;
}

// Each case interns its values, may switch the index to the dense table, interns three more and
// then looks the probes up, with `seen` as the model after every intern.
TEST(ValueIndex, GivesTheIdOfTheFirstEqualValueHoweverTheNumbersAreSpread) {
  // Four spellings of zero, three of one and two of minus one, so the ids are 0, 1, 2, 0, 0, 0, 2,
  // 2, 1, for three distinct values.
  const std::vector<std::string> around_zero = {"0", "-1", "1", "-0", "0.0", "-0.0", "1.0", "1e0", "-1.0"};
  // The signed 64-bit limits and their neighbours, with floats just past them: 9.3e18 is above
  // 9223372036854775807, about 9.22e18.
  const std::vector<std::string> extremes = {"9223372036854775807", "-9223372036854775808", "9223372036854775806",
                                             "-9223372036854775807", "18446744073709551615", "9.3e18", "-9.3e18"};
  // The probes 9007199254740993 and 9007199254740992 differ by one at 2^53, where a double can no
  // longer hold the odd one, so an index that went through double would take them for equal. The
  // mixed case keeps text, number and boolean apart, while [7] and [7.0] are equal.
  const std::vector<Case> cases = {
      {"ascending, the table grows upwards", run_of(1, 1, 5000), joined(run_of(0, 1, 5002), {"2.0", "2.5"})},
      {"descending, it grows downwards", run_of(100000, -1, 5000), run_of(94990, 1, 5020)},
      {"shuffled, repeated", shuffled(joined(run_of(1, 3, 3000), run_of(1, 3, 3000))), run_of(-5, 1, 9020)},
      {"around zero, floats equal to whole numbers", around_zero, joined(around_zero, {"2", "-2", "0.5"})},
      {"near the ends of the range", joined(extremes, run_of(9223372036854770000, 1, 50)),
       joined(extremes, run_of(-9223372036854775807 - 1, 1, 20))},
      {"too far apart: over to the map midway", joined(run_of(1, 1, 3000), joined({"9007199254740993"}, run_of(3001, 1, 100))),
       joined(run_of(0, 1, 3102), {"9007199254740993", "9007199254740992"}), true},
      {"a far outlier first", joined({"-4000000000"}, run_of(10, 2, 2000)), run_of(8, 1, 4000), true},
      {"over to the map early, a table again at the end, then more values", joined({"1", "5000"}, run_of(2, 1, 3000)),
       joined(run_of(0, 1, 5002), {"777777", "-3", "4000.0"}), true},
      {"a far number stays in the map", joined(joined({"123456789012"}, run_of(50, 1, 2000)), {"2049.0", "123456789012"}),
       joined(run_of(40, 1, 2100), {"123456789012", "123456789012.0"}), true},
      {"texts of every length, alike but for one byte", alike_texts(false), alike_texts(true)},
      {"mixed kinds", {"\"7\"", "7", "[7]", "{\"k\": 7}", "true", "null", "7.0", "\"\"", "1", "false", "0"},
       {"7", "\"7\"", "[7.0]", "{\"k\": 7.0}", "1", "true", "0", "false", "null", "\"\"", "8", "\"8\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ValueIndex index;
    std::vector<Json> seen;
    for (const std::string& text : c.interned) {
      // The decoded document is gone after this round, while the later lookups must still find its
      // value.
      const listing::Document value = listing::Document::decode(text, "a test value");
      // Stops at the first wrong id, as later ones could be off merely in consequence.
      ASSERT_EQ(index.intern(value.root()), expected_id(seen, Json::parse(text), true)) << text;
    }
    ASSERT_EQ(index.size(), seen.size());
    if (c.densely) index.index_densely();
    // Lookups after more interning: the dense table keeps up.
    for (const std::string& text : {std::string("4000"), std::string("777777"), std::string("-3")}) {
      const listing::Document value = listing::Document::decode(text, "a test value");
      ASSERT_EQ(index.intern(value.root()), expected_id(seen, Json::parse(text), true)) << text;
    }
    // Holds the decoded documents for as long as `elements` are in use.
    std::vector<listing::Document> probes;
    std::vector<listing::Element> elements;
    for (const std::string& text : c.probes) {
      probes.push_back(listing::Document::decode(text, "a test value"));
      elements.push_back(probes.back().root());
    }
    std::vector<std::optional<std::uint32_t>> found(elements.size());
    index.find_each(elements.data(), elements.size(), found.data());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const std::uint32_t expected = expected_id(seen, Json::parse(c.probes[i]), false);
      // One by one, in bulk and from a Json: the three ways to look up must agree with the model.
      const std::optional<std::uint32_t> alone = index.find(elements[i]);
      EXPECT_EQ(alone.value_or(UINT32_MAX), expected) << c.probes[i];
      EXPECT_EQ(found[i].value_or(UINT32_MAX), expected) << c.probes[i];
      EXPECT_EQ(index.find(Json::parse(c.probes[i])).value_or(UINT32_MAX), expected) << c.probes[i];
    }
  }
}

}  // namespace
}  // namespace zorvex::vod
