/*
 * Turns a response body into a Json value or throws InvalidJson. parse() first scans the nesting
 * depth, then runs the parser with Builder receiving its events, and only if that fails tries once
 * more on a copy with lone surrogate escapes mended. Builder keeps a stack of open containers and
 * hands object members to an ObjectFill, so large objects do not cost a search through all their
 * keys for each new one.
 */
#include "platform/json_decode.h"

#include "platform/errors.h"
#include "platform/http.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvex::json_decode {

namespace {

// Deeper bodies are refused before parsing: the parser recurses once per level, so a hostile or
// broken answer could otherwise overflow the stack and end the whole process.
bool nested_too_deep(std::string_view body) {
  // Brackets inside strings do not count, so the scan follows quotes and backslashes. In "a\"["
  // the escaped quote does not end the text and the bracket is skipped. A stray closing bracket
  // may take the depth below zero, but the parser stops at it anyway.
  int depth = 0;
  bool in_text = false;
  bool escaped = false;
  for (char c : body) {
    if (in_text) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or -1 when there is none there.
long escape_unit(std::string_view text, std::size_t at) {
  // Also covers positions past the end, so callers may ask about the place after an escape without
  // checking the size.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Builds values as the parser reports them.
class Builder {
 public:
  Json take() { return std::move(root_); }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    open_.push_back(Open{Json::object(), {}, {}});
    return true;
  }
  bool key(std::string& k) {
    // Held until the value is complete; a nested container gets its own entry on the stack, so
    // this key is not overwritten.
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    open_.push_back(Open{Json::array(), {}, {}});
    return true;
  }
  bool end_array() { return close(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    message_ = error.what();
    return false;
  }
  const std::string& message() const { return message_; }

 private:
  struct Open {
    Json value;
    std::string key;  // the key whose value comes next (objects)
    ObjectFill fill;
  };

  // The finished container is popped first, so that put() adds it to its parent, or makes it the
  // root when none is open.
  bool close() {
    Json done = std::move(open_.back().value);
    open_.pop_back();
    return put(std::move(done));
  }

  bool put(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Open& top = open_.back();
    if (top.value.is_array()) top.value.get_ref<Json::array_t&>().push_back(std::move(value));
    else top.fill.put(top.value, std::move(top.key), std::move(value));
    return true;
  }

  Json root_;
  std::vector<Open> open_;
  std::string message_;
};

// The parse itself; nullopt with `error` set when the text is not JSON.
std::optional<Json> try_parse(std::string_view text, std::string& error) {
  Builder builder;
  // The result is taken only after success; after a failure the root may be missing or incomplete.
  if (Json::sax_parse(text.begin(), text.end(), &builder)) return builder.take();
  error = builder.message();
  return std::nullopt;
}

}  // namespace

void ObjectFill::put(Json& object, std::string&& key, Json&& value) {
  // Reached as the underlying vector, so that appending skips the object's own search for the key.
  // Uniqueness is therefore kept by this method alone.
  auto& pairs = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  if (index_.empty() && pairs.size() < kLinearKeys) {
    for (auto& [k, v] : pairs) {
      if (k == key) {
        v = std::move(value);
        return;
      }
    }
  } else {
    if (index_.empty()) {
      // Built once, when a put finds 16 keys: they get places 0 to 15 and a new key gets 16.
      // Places stay right only while the object grows solely through this ObjectFill.
      for (std::size_t i = 0; i < pairs.size(); ++i) index_.emplace(pairs[i].first, i);
    }
    // The index keeps its own copy of the key, as the original is moved into the object below.
    const auto [at, added] = index_.try_emplace(key, pairs.size());
    if (!added) {
      pairs[at->second].second = std::move(value);
      return;
    }
  }
  pairs.emplace_back(std::move(key), std::move(value));
}

bool mend_lone_surrogates(std::string& text) {
  bool mended = false;
  // Stays valid through the loop because each replacement has the length of what it replaces, six
  // characters.
  const std::string_view view(text);
  for (std::size_t at = 0; at < text.size();) {
    const void* found = std::memchr(text.data() + at, '\\', text.size() - at);
    if (!found) break;
    at = static_cast<const char*>(found) - text.data();
    const long unit = escape_unit(view, at);
    if (unit < 0) {
      at += 2;  // another escape, or a stray backslash the parser refuses anyway
      continue;
    }
    if (is_high(unit) && is_low(escape_unit(view, at + 6))) {
      at += 12;
      continue;
    }
    if (is_high(unit) || is_low(unit)) {
      text.replace(at, 6, "\\ufffd");
      mended = true;
    }
    at += 6;
  }
  return mended;
}

Json parse(std::string_view text, const std::string& source) {
  if (nested_too_deep(text)) {
    throw InvalidJson("Invalid JSON in response from " + source + ": nested deeper than " + std::to_string(kMaxDepth) +
                      " levels");
  }
  std::string error;
  if (auto value = try_parse(text, error)) return std::move(*value);
  // A lone surrogate escape is valid grammar that the parser refuses; it decodes as U+FFFD.
  std::string mended(text);
  // The copy is made only after a failed parse. Mending adds no brackets, so the depth check still
  // holds. If the second try fails too, the error reported is the first one, which describes the
  // text as received.
  if (mend_lone_surrogates(mended)) {
    std::string ignored;
    if (auto value = try_parse(mended, ignored)) return std::move(*value);
  }
  throw InvalidJson("Invalid JSON in response from " + source + ": " + error);
}

}  // namespace zorvex::json_decode

namespace zorvex::http {

// The response's URL serves as the source named in the error.
Json Response::json() const { return json_decode::parse(text, url); }

}  // namespace zorvex::http
