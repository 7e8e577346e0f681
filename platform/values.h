// Values shared by every module: JSON-backed key/value objects and lists, their truth and their
// text form in log lines. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

namespace zorvex {

// Insertion order is kept: it shows in request bodies and in log lines.
using Json = nlohmann::ordered_json;

// False, null, zero, empty text, empty list and empty object are false; everything else is true.
bool truthy(const Json& value);

// The text form of a value inside a log message: texts unchanged; None/True/False; floats in
// shortest round-trip form with at least one digit after the point; lists and objects with their
// texts quoted, as in "[1, 'a']" and "{'k': 'v'}".
std::string text_form(const Json& value);
std::string text_form(const char* text);
std::string text_form(const std::string& text);
// An error's text form is its message.
std::string text_form(const std::exception& error);

// A float as the system prints it: "1.0", "0.1", "1e+16", "inf", "-0.0".
std::string format_float(double value);

// A text quoted as it stands inside a list or object: 'a', "it's".
std::string quoted_text(const std::string& text);

// The name of a value's kind for error messages: "object", "list", "text", ...
std::string kind_name(const Json& value);

// obj[key] for a required key: a LookupError when the key is absent, a TypeError when `obj` is
// not a key/value object.
const Json& require_key(const Json& obj, const std::string& key);
Json& require_key(Json& obj, const std::string& key);

// obj[key] or `fallback` when the key is absent; a TypeError when `obj` is not a key/value object.
Json get_or(const Json& obj, const std::string& key, const Json& fallback);

// A list value for iteration: a TypeError naming `what` when `value` is not a list.
const Json& require_list(const Json& value, const std::string& what);

// What require_key and require_list raise, for readers of values held in other forms (decoded
// listings) whose errors must read the same. `kind` is the value's kind_name.
[[noreturn]] void raise_not_an_object(const std::string& key, const std::string& kind);
[[noreturn]] void raise_missing_key(const std::string& key);
[[noreturn]] void raise_not_a_list(const std::string& what, const std::string& kind);

}  // namespace zorvex
