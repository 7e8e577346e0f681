/*
 * Fixes how JSON values are turned into text, which of them count as true, and how access to
 * objects and lists fails. The text follows Python's conventions: None, True and False, quotes
 * around strings only inside a list or object, and floats that keep a decimal point or an
 * exponent. The access helpers tell a missing key, a LookupError, from a value of the wrong kind,
 * a TypeError, and name the key in both messages.
 */
#include "platform/values.h"

#include "platform/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <limits>

namespace zorvex {
namespace {

using ::testing::HasSubstr;

TEST(TextFormTest, FormsAndTruthOfValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Json value;
    std::string form;
    bool truth;
  };
  // Floats are written out from 0.0001 up to below 1e16 and with an exponent of at least two
  // digits outside that range. Zero of either sign, empty text, empty containers, null and false
  // count as false, while not-a-number counts as true. Nested text is put in single quotes,
  // changes to double quotes if it holds only single ones, and escapes the single quote if it
  // holds both. Binary data reads as a list of integers.
  const Case cases[] = {
      {"text stays unquoted", "it's", "it's", true},
      {"empty text", "", "", false},
      {"integer", 42, "42", true},
      {"negative integer", -7, "-7", true},
      {"zero", 0, "0", false},
      {"large unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615", true},
      {"integral float", 1.0, "1.0", true},
      {"tenth", 0.1, "0.1", true},
      {"float zero", 0.0, "0.0", false},
      {"negative zero", -0.0, "-0.0", false},
      {"last fixed", 1e15, "1000000000000000.0", true},
      {"first exponent", 1e16, "1e+16", true},
      {"small fixed", 0.0001, "0.0001", true},
      {"small exponent", 1e-05, "1e-05", true},
      {"small exponent with digits", 1.5e-05, "1.5e-05", true},
      {"large exponent", 1.5e300, "1.5e+300", true},
      {"digits after point", 123456789.123, "123456789.123", true},
      {"negative fraction", -2.5, "-2.5", true},
      {"gib figure", 17.5 / 1024, "0.01708984375", true},
      {"infinity", inf, "inf", true},
      {"minus infinity", -inf, "-inf", true},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), "nan", true},
      {"null", nullptr, "None", false},
      {"true", true, "True", true},
      {"false", false, "False", false},
      {"empty list", Json::array(), "[]", false},
      {"empty object", Json::object(), "{}", false},
      {"list", Json::array({1, "a", nullptr, true, 2.0}), "[1, 'a', None, True, 2.0]", true},
      {"nested", Json::parse(R"({"k": "v", "n": [1, {"x": []}], "f": false})"),
       "{'k': 'v', 'n': [1, {'x': []}], 'f': False}", true},
      {"text with single quote in list", Json::array({"it's"}), R"(["it's"])", true},
      {"text with both quotes", Json::array({R"(it's "x")"}), R"(['it\'s "x"'])", true},
      {"text with double quote", Json::array({R"(say "hi")"}), R"(['say "hi"'])", true},
      {"escapes", Json::array({"a\\b\n\t\r\x01\x7f"}), R"(['a\\b\n\t\r\x01\x7f'])", true},
      {"utf-8 stays", Json::array({"caf\xc3\xa9"}), "['caf\xc3\xa9']", true},
      {"binary as integers", Json::binary(std::vector<std::uint8_t>{1, 255}), "[1, 255]", true},
      {"empty binary", Json::binary(std::vector<std::uint8_t>{}), "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_form(c.value), c.form);
    EXPECT_EQ(truthy(c.value), c.truth);
  }
}

TEST(TextFormTest, FloatsRoundTrip) {
  // Covers the smallest positive and the largest finite double. 9007199254740993 is 2^53 + 1,
  // which a double cannot hold, so the literal is already rounded to 9007199254740992 before it is
  // formatted.
  for (const double value : {0.1, 1.0 / 3, 2.0 / 3 * 1e20, 5e-324, 1.7976931348623157e308, 9007199254740993.0,
                             123.456e-7}) {
    SCOPED_TRACE(value);
    const std::string form = format_float(value);
    double back = 0;
    // Parsing with from_chars does not depend on the locale, and the result must be equal, not
    // merely close. A failed parse leaves the 0, which is none of the values tested.
    std::from_chars(form.data(), form.data() + form.size(), back);
    EXPECT_EQ(back, value) << form;
  }
}

TEST(TextFormTest, ErrorsAndPlainTexts) {
  // An error's text is its message alone, without the name of its class.
  EXPECT_EQ(text_form(LookupError("missing key 'x'")), "missing key 'x'");
  EXPECT_EQ(text_form("plain"), "plain");
  EXPECT_EQ(text_form(std::string("it's")), "it's");
}

TEST(RequireKeyTest, FindsKeysAndNamesWhatIsWrong) {
  Json obj = Json::parse(R"({"origin": [1, 2], "none": null})");
  EXPECT_EQ(require_key(obj, "origin"), Json::array({1, 2}));
  // A key that is present with a null value is found; only an absent key is an error.
  EXPECT_TRUE(require_key(obj, "none").is_null());
  // On a mutable object the result is a reference into it, so assigning to it changes the object
  // itself.
  require_key(obj, "origin") = "changed";
  EXPECT_EQ(obj["origin"], "changed");

  try {
    // as_const selects the read-only overload, for which a missing key must throw.
    require_key(std::as_const(obj), "name");
    FAIL() << "no error";
  } catch (const LookupError& e) {
    EXPECT_STREQ(e.what(), "missing key 'name'");
  }
  try {
    require_key(Json::array(), "name");
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'name'"));
    EXPECT_THAT(e.what(), HasSubstr("list"));
    // The message gives both the kind that was found, a list, and the kind that was needed, an
    // object.
    EXPECT_THAT(e.what(), HasSubstr("object"));
  }
  EXPECT_THROW(require_key(Json(nullptr), "origin"), TypeError);
}

TEST(RequireKeyTest, GetOrAndRequireList) {
  const Json obj = Json::parse(R"({"available": false})");
  // The stored false wins over the default true, so the default depends on the key being absent
  // and not on the value being false.
  EXPECT_EQ(get_or(obj, "available", true), false);
  EXPECT_EQ(get_or(obj, "size", 0), 0);
  // A value that is no object is an error here too; it does not fall back to the default.
  EXPECT_THROW(get_or(Json("text"), "size", 0), TypeError);

  const Json list = Json::array({1});
  // The addresses are equal, so the caller gets the list it passed in and not a copy, and that
  // list has to outlive the result.
  EXPECT_EQ(&require_list(list, "locations"), &list);
  try {
    require_list(Json::object(), "locations");
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("locations"));
    EXPECT_THAT(e.what(), HasSubstr("object"));
  }
}

TEST(KindNameTest, NamesEveryKind) {
  // Signed and unsigned numbers share the name "integer", and empty text is still "text", not
  // "null".
  const std::pair<Json, const char*> cases[] = {
      {Json::object(), "object"}, {Json::array(), "list"}, {"", "text"},        {1, "integer"},
      {1u, "integer"},            {1.5, "float"},          {true, "boolean"}, {nullptr, "null"},
  };
  for (const auto& [value, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kind_name(value), name);
  }
}

}  // namespace
}  // namespace zorvex
