/*
 * Checks json_decode::parse where a plain JSON parser would differ or be slow: numbers out of
 * range, lone surrogates, keys sent twice and very large objects. Each test feeds a body and
 * compares the value, its dumped text or the error raised. Comparing dumps matters for objects,
 * since the order of keys is part of what must hold. The last test calls the surrogate mending by
 * itself, on a text it changes in place.
 */
#include "platform/errors.h"
#include "platform/json_decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zorvex {
namespace {

using ::testing::HasSubstr;

// Names where a body came from; it has to appear in the error's message.
const char* const kSource = "http://localhost:6000/files";

TEST(JsonDecode, NumbersNoDoubleCanHoldAreInvalidJson) {
  // The largest double is about 1.8e308, so 2e308 is already too large. The number is refused at
  // the top level, in a list and inside objects.
  for (const char* body : {"1e400", "[-1e400]", R"({"message": 1e400})", R"([{"name": "a", "size": 2e308}])"}) {
    SCOPED_TRACE(body);
    try {
      json_decode::parse(body, kSource);
      ADD_FAILURE() << "no error raised";
    } catch (const RequestFailure& e) {
      EXPECT_STREQ(e.kind(), "InvalidJson");
      EXPECT_THAT(e.what(), HasSubstr(kSource));
    }
  }
  // Underflow is no loss of range: it is zero, as before.
  EXPECT_EQ(json_decode::parse("[1e-400]", kSource), Json::parse("[0.0]"));
}

TEST(JsonDecode, LoneSurrogatesDecodeAsReplacementCharacter) {
  // U+FFFD as its three UTF-8 bytes.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // In the fifth case the first high surrogate is followed by another high one, so it stands
  // alone, and the second still joins its low half: d83d and de00 give U+1F600.
  const Case cases[] = {
      {"high alone", R"("\ud800")", fffd},
      {"low alone, inside a text", R"("a\udc00b")", "a" + fffd + "b"},
      {"two highs", R"("\ud800\uD800")", fffd + fffd},
      {"high then a plain escape", R"("\ud800\u0041")", fffd + "A"},
      {"high at the end before a pair", R"("\udbff\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {"a pair stays a pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"an escaped backslash is no escape", R"("\\ud800")", "\\ud800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_decode::parse(c.body, kSource), Json(c.text));
  }
  // In a key and beside other records: only the lone surrogate changes.
  EXPECT_EQ(json_decode::parse(R"([{"\udc01": "x"}, {"name": "\ud800 b"}])", kSource),
            Json::parse("[{\"" + fffd + "\": \"x\"}, {\"name\": \"" + fffd + " b\"}]"));
  // A body that is broken anyway keeps its own error.
  EXPECT_THROW(json_decode::parse(R"(["\ud800", )", kSource), InvalidJson);
}

TEST(JsonDecode, KeySentTwiceKeepsItsFirstPlaceAndTheLastValue) {
  EXPECT_EQ(json_decode::parse(R"({"a": 1, "b": 2, "a": 3})", kSource).dump(), R"({"a":3,"b":2})");
  // Past the size where the duplicate check is hashed, and across the index's growth.
  std::string body = "{";
  // Built alongside the body: multiples of 7 get their later value, so k7 is expected as 1007 at
  // its first place, while k8 stays 8.
  std::string expected = "{";
  for (int i = 0; i < 100; ++i) {
    body += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    expected += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 7 == 0 ? i + 1000 : i) + (i < 99 ? "," : "");
  }
  // Sends k0, k7 and so on up to k98 a second time, after all hundred keys are in.
  for (int i = 0; i < 100; i += 7) body += "\"k" + std::to_string(i) + "\": " + std::to_string(i + 1000) + ", ";
  // A third k0 closes the object, because each entry before it ended with a comma.
  body += "\"k0\": 1000}";
  expected += "}";
  EXPECT_EQ(json_decode::parse(body, kSource).dump(), expected);
}

TEST(JsonDecode, LargeObjectDecodesInLinearTime) {
  // The value type's own insert searches every key: this many would take many minutes.
  constexpr int kKeys = 400000;
  std::string body = "{";
  for (int i = 0; i < kKeys; ++i) body += "\"title-" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  // Repeats the first key, so the size stays at 400000 and the value -1 has to land in the first
  // place.
  body += "\"title-0\": -1}";
  const Json value = json_decode::parse(body, kSource);
  ASSERT_EQ(value.size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(value.begin().key(), "title-0");
  EXPECT_EQ(value.begin().value(), -1);
  EXPECT_EQ(value["title-399999"], 399999);
}

TEST(JsonDecode, MendingRewritesOnlyLoneSurrogatesInPlace) {
  std::string text = R"(["\ud800", "\\udc00", "\ud83d\ude00", "\udfff"])";
  const std::size_t size = text.size();
  // True means that something was replaced; the clean text at the end gives false.
  EXPECT_TRUE(json_decode::mend_lone_surrogates(text));
  EXPECT_EQ(text, R"(["\ufffd", "\\udc00", "\ud83d\ude00", "\ufffd"])");
  // An escape and its replacement are both six characters long, so the length must not change.
  EXPECT_EQ(text.size(), size);
  std::string clean = R"(["a\nb", "\u00e9"])";
  EXPECT_FALSE(json_decode::mend_lone_surrogates(clean));
}

}  // namespace
}  // namespace zorvex
