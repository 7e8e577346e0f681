/*
 * Holds the fast listing decoder to the Json decoder: both get the same body, and values, dumped
 * text and error messages must agree. The bodies are fixed lists of edge cases, generated records,
 * and texts with an escape at each position. The Json result is always the expected side, so a
 * change in json_decode moves both. The last test covers decoding inside scopes, where memory is
 * reused while one document is still held.
 */
#include "platform/errors.h"
#include "platform/json_decode.h"
#include "platform/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace zorvex {
namespace {

// Both decoders get the same source, so that their error messages can be compared in full.
const std::string kSource = "http://localhost:6000/files";

// Texts that the fast decoder takes and those it hands to the Json decoder.
const char* const kBodies[] = {
    R"([{"name": "a", "size": 1}, {"name": "b", "size": 2.5, "available": true}])",
    R"({"a": 1, "b": [1, -2, 3.0, -0.0, -0, 1e300, 1E-5, 18446744073709551615, -9223372036854775808]})",
    R"({"a": 1, "b": 2, "a": {"x": 3, "x": 4}})",  // keys sent twice
    R"(["\u0000\u001f\u007f\"\\\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "plain"])",
    R"(["\ud800", {"\udc00": "\udbff x"}])",  // lone surrogates
    "\xEF\xBB\xBF[1, 2]",                      // byte order mark
    R"([18446744073709551616, -9223372036854775809, 1e-400])",  // past 64 bits, underflow
    R"("just a text")",
    "  null ",
    "[]",
    "{}",
};

TEST(Listing, DecodesTheSameValuesAsJsonAndDumpsTheSameText) {
  for (const char* body : kBodies) {
    SCOPED_TRACE(body);
    const Json expected = json_decode::parse(body, kSource);
    const listing::Document doc = listing::Document::decode(body, kSource);
    std::string dumped;
    listing::dump_to(doc.root(), dumped);
    EXPECT_EQ(dumped, expected.dump());
    EXPECT_EQ(listing::to_json(doc.root()), expected);
    // Dumps are compared as well as values, because the text also shows the order of keys and the
    // form of a number, such as 3.0 against 3.
    EXPECT_EQ(listing::to_json(doc.root()).dump(), expected.dump());
  }
}

TEST(Listing, RefusesWhatJsonRefusesWithTheSameMessage) {
  // Among these are a trailing comma, a leading zero, a raw tab inside a text, a second value
  // after the first, a byte that is not UTF-8, and nesting one level too deep.
  const std::string bodies[] = {"",           "<html>",    R"({"a": )", "[1e400]", "[1,]", "[01]", "\"a\tb\"",
                                "[1] [2]",    "[\"\xff\"]", std::string(513, '[') + std::string(513, ']'),
                                std::string(100000, '[')};
  for (const std::string& body : bodies) {
    // Shortened, because the last body is 100000 characters long.
    SCOPED_TRACE(body.substr(0, 40));
    // Stays empty if the Json decoder takes the body, and the comparison of messages below then
    // fails too.
    std::string expected;
    try {
      json_decode::parse(body, kSource);
      ADD_FAILURE() << "Json decoding took it";
    } catch (const InvalidJson& e) {
      expected = e.what();
    }
    try {
      listing::Document::decode(body, kSource);
      ADD_FAILURE() << "no error raised";
    } catch (const InvalidJson& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  // As deep as Json decoding allows is still taken.
  const std::string deep = std::string(512, '[') + std::string(512, ']');
  // The limit lies between 512 levels, taken here, and 513, refused above.
  EXPECT_EQ(listing::to_json(listing::Document::decode(deep, kSource).root()), json_decode::parse(deep, kSource));
  // 511 lists around one object are again 512 levels, so objects count towards the depth as lists
  // do.
  const std::string deep_object = std::string(511, '[') + R"({"a": 1})" + std::string(511, ']');
  EXPECT_EQ(listing::to_json(listing::Document::decode(deep_object, kSource).root()),
            json_decode::parse(deep_object, kSource));
}

TEST(Listing, FieldsTruthAndKindsAgreeWithJson) {
  const char* body =
      R"([{"name": "x", "name": "y", "size": null},
          null, true, false, 0, 1, -1, 0.0, 2.5, "", "t", [], [0], {}, {"k": 0}, 18446744073709551615])";
  const listing::Document doc = listing::Document::decode(body, kSource);
  const Json expected = json_decode::parse(body, kSource);
  const listing::Array items(doc.root());
  // An assertion, since the loop uses one index for both lists.
  ASSERT_EQ(items.size(), expected.size());
  std::size_t i = 0;
  for (listing::Element item : items) {
    SCOPED_TRACE(expected[i].dump());
    // The unqualified name takes the Json value and is the reference for the listing version.
    EXPECT_EQ(listing::truthy(item), truthy(expected[i]));
    EXPECT_EQ(listing::kind_name(item), kind_name(expected[i]));
    ++i;
  }
  const listing::Object first(*items.begin());
  // The key was sent twice, and the lookup must give the later value, as Json decoding does.
  EXPECT_EQ(std::string_view(*listing::field(first, "name")), "y");
  // A field that is null is still found; only one that was not sent gives an empty result.
  EXPECT_TRUE(listing::field(first, "size")->is_null());
  EXPECT_FALSE(listing::field(first, "absent"));
}

TEST(Listing, GeneratedRecordsDumpAsJsonDoes) {
  // Records with repeated keys, odd texts and numbers of every kind, past the size where
  // duplicates are found through a hash.
  std::mt19937 random(7);
  // Keys and atoms are JSON source, not values, so they go into the body without further escaping.
  const std::string keys[] = {"name", "size", "id", "é", "a\\\"b", "titleMetadata"};
  const std::string atoms[] = {"null", "true", "false", "0", "-0", "7", "-3", "1.5", "-0.0", "1e21", "123456789012345678901",
                               R"("")", R"("x")", R"("\n\u0001")", R"("\ud800")", R"("ü")"};
  // A std::function, because the generator calls itself and a lambda held by auto cannot name
  // itself in its own body.
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    // One pick in ten makes a list and one an object; all others take an atom.
    const int pick = static_cast<int>(random() % 10);
    // From depth 3 on only atoms come, so the recursion ends with at most three containers inside
    // each other.
    if (depth < 3 && pick == 0) {
      std::string list = "[";
      for (int n = static_cast<int>(random() % 4); n > 0; --n) list += value(depth + 1) + (n > 1 ? "," : "");
      return list + "]";
    }
    if (depth < 3 && pick == 1) {
      std::string object = "{";
      // Up to 39 entries with keys from a pool of 36, so larger objects are sure to repeat some.
      const int n = static_cast<int>(random() % 40);
      for (int k = 0; k < n; ++k) {
        const std::string key = random() % 3 == 0 ? keys[random() % 6] : "k" + std::to_string(random() % 30);
        object += "\"" + key + "\": " + value(depth + 1) + (k + 1 < n ? ", " : "");
      }
      return object + "}";
    }
    return atoms[random() % std::size(atoms)];
  };
  for (int round = 0; round < 200; ++round) {
    std::string body = "[";
    for (int r = 0; r < 5; ++r) body += value(0) + (r < 4 ? "," : "");
    body += "]";
    // The seed is fixed, so a failing body shown here comes up again in the next run with the same
    // library.
    SCOPED_TRACE(body);
    const listing::Document doc = listing::Document::decode(body, kSource);
    const Json expected = json_decode::parse(body, kSource);
    std::string dumped;
    listing::dump_to(doc.root(), dumped);
    ASSERT_EQ(dumped, expected.dump());
    // Two of the records between texts, after what the text held already.
    const listing::Array records(doc.root());
    // Not empty, so the check also shows that dump_between appends. It takes one text more than
    // values: "<", record 1, "|", record 3, ">".
    std::string joined = "so far";
    listing::dump_between({"<", "|", ">"}, {records.at(1).value(), records.at(3).value()}, joined);
    ASSERT_EQ(joined, "so far<" + expected[1].dump() + "|" + expected[3].dump() + ">");
  }
}

TEST(Listing, TextsDumpAsJsonDoesWhereverTheirEscapesFall) {
  // Texts are checked for escapes several bytes at a time: each length up to past two words, with
  // one byte of each kind at each place, as a value and as a key.
  const std::string bytes[] = {"\\u0000", "\\u001f", "\\\"", "\\\\", "\\n", " ", "~", "\\u007f", "\xc3\xa9", "!", "#", "[", "]"};
  // Two words of eight bytes are 16, so lengths up to 20 also cover a rest that fills no word.
  for (std::size_t length = 1; length <= 20; ++length) {
    for (const std::string& odd : bytes) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text;
        // Length 3 with the escape for a line break in the middle gives an a, the escape and a c.
        for (std::size_t i = 0; i < length; ++i) text += i == at ? odd : std::string(1, static_cast<char>('a' + i));
        const std::string body = "[\"" + text + "\", {\"" + text + "\": 1}]";
        SCOPED_TRACE(body);
        std::string dumped;
        // The document is a temporary, but it lives until the whole statement ends, so its root
        // stays valid during the dump.
        listing::dump_to(listing::Document::decode(body, kSource).root(), dumped);
        ASSERT_EQ(dumped, json_decode::parse(body, kSource).dump());
        std::string text_dumped = "<";
        // The view points into the temporary document and is used within the same statement. The
        // bracket set before checks that the text is appended.
        listing::dump_text(std::string_view(listing::Document::decode(body, kSource).root().at(0)), text_dumped);
        ASSERT_EQ(text_dumped, "<" + json_decode::parse(body, kSource).at(0).dump());
      }
    }
  }
}

TEST(Listing, TextMapFindsByView) {
  listing::TextMap<int> map;
  const std::string a = "title-a";
  map.emplace(a, 1);
  // Looked up by view, though the key was stored from a std::string.
  EXPECT_EQ(map.count(std::string_view("title-a")), 1u);
  EXPECT_EQ(map.count(std::string_view("title-b")), 0u);
}

// Inside a scope, dropped documents and the parser are reused: a document still held must keep
// its values through later decodes and past the scope's end, whatever sizes come and go.
TEST(Listing, DecodesInAScopeKeepHeldDocumentsIntact) {
  // list_of(2, "r0-") gives two records named r0-0 and r0-1. The tag makes each round's texts
  // differ, so values left from an earlier decode would show.
  auto list_of = [](int n, const std::string& tag) {
    std::string text = "[";
    for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::string("{\"name\": \"") + tag + std::to_string(i) + "\"}";
    return text + "]";
  };
  auto dumped = [](const listing::Document& doc) {
    std::string out;
    listing::dump_to(doc.root(), out);
    return out;
  };
  // Declared outside the scopes, so that the document outlives them both.
  std::optional<listing::Document> held;
  std::string held_text;
  {
    const listing::DecodeScope scope;
    for (int round = 0; round < 3; ++round) {
      // Ends with each round while the outer scope stays open, so leaving an inner scope must not
      // disturb the held document.
      const listing::DecodeScope nested;
      // Sizes go up and down, so whatever is reused is at times too large and at times too small
      // for the next body.
      for (int n : {200, 20, 2000, 5}) {
        std::string text = list_of(n, "r" + std::to_string(round) + "-");
        const std::string expected = json_decode::parse(text, "a test").dump();
        auto doc = listing::Document::decode(text, "a test");
        EXPECT_EQ(dumped(doc), expected);
        // Taken in the middle on purpose: six more decodes and two refused bodies follow while it
        // is held.
        if (round == 1 && n == 20) {
          held_text = expected;
          held = std::move(doc);
        }
      }
      // A body the parser refuses takes the other road, in a scope too.
      EXPECT_THROW(listing::Document::decode(std::string_view("[1,"), "a test"), InvalidJson);
      // Checked after the refused body, so a failed decode must leave the held document intact
      // too.
      if (held) {
        EXPECT_EQ(dumped(*held), held_text);
      }
    }
  }
  ASSERT_TRUE(held.has_value());
  // The last look comes after the outer scope has ended.
  EXPECT_EQ(dumped(*held), held_text);
}

}  // namespace
}  // namespace zorvex
