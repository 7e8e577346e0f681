/*
 * Turns JSON values into truth values, log text and kind names, and reads keys and lists out of
 * them with type checks. text_form and nested_form call each other to walk nested values, so a
 * text is bare at the top level and quoted at any depth below it. The lookups test the kind of the
 * value before they test for the key, and hand failures to the raise functions at the end, which
 * word the errors.
 */
#include "platform/values.h"

#include "platform/errors.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zorvex {

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;  // nan is true, as the comparison says
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    case Json::value_t::binary:
      return !value.get_binary().empty();
    // Null ends here, and so does the discarded value that a parse without exceptions gives for
    // bad input.
    default:
      return false;
  }
}

std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits, as "d.ddde+XX".
  char buf[64];
  // The longest result, 17 digits with sign, point and exponent, takes 24 characters, so the
  // buffer cannot run out and the error code needs no check. 1234.5 becomes "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);

  std::string sign;
  // The sign is taken off first so that the digit handling below sees only digits and a point. It
  // also keeps the sign of negative zero: "-0e+00" ends as "-0.0".
  if (sci.front() == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e_at = sci.find('e');
  const int exponent = std::atoi(sci.c_str() + e_at + 1);
  // Very small and very large values keep the exponent: 0.00001 gives "1e-05" and 1e16 gives
  // "1e+16", while 0.0001 and 1e15 are written out below.
  if (exponent < -4 || exponent >= 16) return sign + sci;

  std::string digits;
  for (std::size_t i = 0; i < e_at; ++i)
    if (sci[i] != '.') digits += sci[i];

  std::string out;
  if (exponent < 0) {
    // 0.00012 is "1.2e-04": digits "12" after three zeros, giving "0.00012".
    out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      // 1500 is "1.5e+03": four whole places but two digits, so two zeros are added, giving
      // "1500.0".
      out = digits + std::string(whole - digits.size(), '0') + ".0";
    } else {
      // 1234.5 has digits "12345" and four whole places, so the point goes after the fourth digit.
      out = digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return sign + out;
}

std::string quoted_text(const std::string& text) {
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_double = text.find('"') != std::string::npos;
  // Double quotes are used only when they save escaping. A text holding both kinds gets single
  // quotes, with its own single quotes escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';

  std::string out(1, quote);
  for (const char ch : text) {
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and
    // fall under the control character test.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == quote || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += ch;  // UTF-8 sequences pass through whole
    }
  }
  out += quote;
  return out;
}

namespace {

// An empty range gives just the two brackets, since the separator is written before each element
// but the first.
template <class Range, class Item>
std::string joined(const Range& range, char open, char close, Item item) {
  std::string out(1, open);
  bool first = true;
  for (const auto& element : range) {
    if (!first) out += ", ";
    first = false;
    out += item(element);
  }
  out += close;
  return out;
}

// The form of a value inside a list or an object, where texts are quoted.
std::string nested_form(const Json& value) {
  if (value.is_string()) return quoted_text(value.get_ref<const std::string&>());
  return text_form(value);
}

}  // namespace

std::string text_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return format_float(value.get<double>());
    case Json::value_t::array:
      return joined(value, '[', ']', [](const Json& item) { return nested_form(item); });
    case Json::value_t::object:
      return joined(value.items(), '{', '}', [](const auto& pair) {
        return quoted_text(pair.key()) + ": " + nested_form(pair.value());
      });
    case Json::value_t::binary:
      return joined(value.get_binary(), '[', ']', [](std::uint8_t byte) { return std::to_string(byte); });
    default:
      return "None";
  }
}

std::string text_form(const char* text) { return text ? std::string(text) : "None"; }

std::string text_form(const std::string& text) { return text; }

std::string text_form(const std::exception& error) { return error.what(); }

std::string kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
    case Json::value_t::binary:
      return "list";
    case Json::value_t::string:
      return "text";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::boolean:
      return "boolean";
    default:
      return "null";
  }
}

namespace {

// Must run before find, which on a non-object just returns end() and would make a wrong kind look
// like a missing key.
void require_object(const Json& obj, const std::string& key) {
  if (!obj.is_object()) raise_not_an_object(key, kind_name(obj));
}

}  // namespace

// The result refers into obj. Adding or erasing keys there can move the stored elements and leave
// the reference dangling.
const Json& require_key(const Json& obj, const std::string& key) {
  require_object(obj, key);
  const auto it = obj.find(key);
  if (it == obj.end()) raise_missing_key(key);
  return *it;
}

Json& require_key(Json& obj, const std::string& key) {
  require_object(obj, key);
  const auto it = obj.find(key);
  if (it == obj.end()) raise_missing_key(key);
  return *it;
}

// Only an absent key selects the fallback; a key that is present with null returns null.
Json get_or(const Json& obj, const std::string& key, const Json& fallback) {
  require_object(obj, key);
  const auto it = obj.find(key);
  return it == obj.end() ? fallback : *it;
}

// Returns the argument itself, so a temporary passed in must not be used past the full expression.
const Json& require_list(const Json& value, const std::string& what) {
  if (!value.is_array()) raise_not_a_list(what, kind_name(value));
  return value;
}

void raise_not_an_object(const std::string& key, const std::string& kind) {
  throw TypeError("cannot look up key " + quoted_text(key) + " in a value of kind " + kind + ", an object was needed");
}

void raise_missing_key(const std::string& key) { throw LookupError("missing key " + quoted_text(key)); }

void raise_not_a_list(const std::string& what, const std::string& kind) {
  throw TypeError(what + ": a list was needed, got a value of kind " + kind);
}

}  // namespace zorvex
