// Title records read straight from decoded listings: the value type of their fields, the arena
// that owns the texts of a round's records, and the reads of entry fields with the errors the
// Json path raises. Used by the title queries and the planner, each by one thread.
#pragma once

#include "platform/errors.h"
#include "platform/listing.h"
#include "platform/values.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex::vod {

// Owns copies of texts in large blocks, so that each copy costs no allocation of its own.
class TextArena {
 public:
  std::string_view copy(std::string_view text) {
    if (text.size() > left_) grow(text.size());
    char* at = next_;
    std::copy(text.begin(), text.end(), at);
    next_ += text.size();
    left_ -= text.size();
    return {at, text.size()};
  }

 private:
  void grow(std::size_t at_least) {
    const std::size_t size = std::max<std::size_t>(at_least, kBlock);
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  static constexpr std::size_t kBlock = 1 << 16;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// One field of a title record as the service sent it: null, a boolean, a number of the kind Json
// gives it, a text, or a list or object. A text or structured value keeps what holds it alive
// (its list's arena, or its own copy when made from Json), so records copy freely.
class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, real, text, structured };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : kind_(Kind::boolean) { boolean_ = value; }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T value) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::integer;
      integer_ = value;
    } else if (static_cast<unsigned long long>(value) <= std::numeric_limits<std::int64_t>::max()) {
      kind_ = Kind::integer;
      integer_ = static_cast<std::int64_t>(value);
    } else {
      kind_ = Kind::unsigned_integer;
      unsigned_ = value;
    }
  }
  Value(double value) : kind_(Kind::real) { real_ = value; }
  Value(const char* text) : Value(std::string(text)) {}
  Value(const std::string& text) {
    auto held = std::make_shared<const std::string>(text);
    kind_ = Kind::text;
    text_ = *held;
    owner_ = std::move(held);
  }
  Value(const Json& value) {
    switch (value.type()) {
      case Json::value_t::null: return;
      case Json::value_t::boolean: *this = Value(value.get<bool>()); return;
      case Json::value_t::number_integer: *this = Value(value.get<long long>()); return;
      case Json::value_t::number_unsigned: *this = Value(value.get<unsigned long long>()); return;
      case Json::value_t::number_float: *this = Value(value.get<double>()); return;
      case Json::value_t::string: *this = Value(value.get_ref<const std::string&>()); return;
      default: {
        auto held = std::make_shared<const Json>(value);
        kind_ = Kind::structured;
        json_ = held.get();
        owner_ = std::move(held);
      }
    }
  }

  // A value read from a listing: texts copied into `arena`, which `owner` keeps alive.
  static Value read(listing::Element element, TextArena& arena, const std::shared_ptr<const void>& owner) {
    using simdjson::dom::element_type;
    switch (element.type()) {
      case element_type::NULL_VALUE: return {};
      case element_type::BOOL: return Value(bool(element));
      case element_type::INT64: return Value(int64_t(element));
      case element_type::UINT64: return Value(uint64_t(element));
      case element_type::DOUBLE: return Value(double(element));
      case element_type::STRING: {
        Value text;
        text.kind_ = Kind::text;
        text.text_ = arena.copy(std::string_view(element));
        text.owner_ = owner;
        return text;
      }
      default: return Value(listing::to_json(element));
    }
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_text() const { return kind_ == Kind::text; }
  // Only for a text.
  std::string_view text() const { return text_; }
  // Whether this is the text `text`.
  bool is_text(std::string_view text) const { return kind_ == Kind::text && text_ == text; }

  // The number arithmetic sees: booleans as 0 and 1; nullopt for anything else.
  std::optional<double> number() const {
    switch (kind_) {
      case Kind::boolean: return boolean_ ? 1.0 : 0.0;
      case Kind::integer: return static_cast<double>(integer_);
      case Kind::unsigned_integer: return static_cast<double>(unsigned_);
      case Kind::real: return real_;
      default: return std::nullopt;
    }
  }

  Json to_json() const {
    switch (kind_) {
      case Kind::null: return nullptr;
      case Kind::boolean: return boolean_;
      case Kind::integer: return static_cast<long long>(integer_);
      case Kind::unsigned_integer: return static_cast<unsigned long long>(unsigned_);
      case Kind::real: return real_;
      case Kind::text: return std::string(text_);
      case Kind::structured: return *json_;
    }
    return nullptr;
  }

  // Appends the value as Json's dump() writes it.
  void dump_to(std::string& out) const {
    switch (kind_) {
      case Kind::null: out += "null"; return;
      case Kind::boolean: out += boolean_ ? "true" : "false"; return;
      case Kind::integer: out += std::to_string(integer_); return;
      case Kind::unsigned_integer: out += std::to_string(unsigned_); return;
      case Kind::real: listing::dump_float(real_, out); return;
      case Kind::text: listing::dump_text(text_, out); return;
      case Kind::structured: out += json_->dump(); return;
    }
  }

  std::string kind_name() const {
    switch (kind_) {
      case Kind::null: return "null";
      case Kind::boolean: return "boolean";
      case Kind::integer:
      case Kind::unsigned_integer: return "integer";
      case Kind::real: return "float";
      case Kind::text: return "text";
      case Kind::structured: return zorvex::kind_name(*json_);
    }
    return "null";
  }

  // The text, for callers that hold names as std::string.
  operator std::string() const { return kind_ == Kind::text ? std::string(text_) : to_json().dump(); }

 private:
  Kind kind_ = Kind::null;
  union {
    bool boolean_;
    std::int64_t integer_;
    std::uint64_t unsigned_;
    double real_;
    const Json* json_;
  };
  std::string_view text_;
  std::shared_ptr<const void> owner_;
};

inline void to_json(Json& out, const Value& value) { out = value.to_json(); }

// A set of names that the set does not own.
using TextSet = absl::flat_hash_set<std::string_view, listing::TextHash, listing::TextEq>;

// --- Reading entries with the errors of the Json path --------------------------------------------

// The listing's root as a list: a TypeError naming `what` otherwise.
inline listing::Array list_of(const listing::Document& document, const std::string& what) {
  const listing::Element root = document.root();
  if (!root.is_array()) {
    throw TypeError(what + ": a list was needed, got a value of kind " + listing::kind_name(root));
  }
  return listing::Array(root);
}

// The entry as an object whose `key` is read: a TypeError otherwise.
inline listing::Object entry_object(listing::Element entry, const char* key) {
  if (!entry.is_object()) {
    throw TypeError("cannot look up key " + quoted_text(key) + " in a value of kind " + listing::kind_name(entry) +
                    ", an object was needed");
  }
  return listing::Object(entry);
}

[[noreturn]] inline void missing_key(const char* key) { throw LookupError("missing key " + quoted_text(key)); }

// The name under `key`, which must be there and be a text.
inline std::string_view name_text(std::optional<listing::Element> name, const char* key) {
  if (!name) missing_key(key);
  if (!name->is_string()) {
    throw TypeError("a title name must be a text, not " + listing::kind_name(*name) + " (key '" + key + "')");
  }
  return std::string_view(*name);
}

// The last values of the wanted keys of one object, in one pass over its fields.
template <std::size_t N>
std::array<std::optional<listing::Element>, N> fields_of(listing::Object object, const std::array<std::string_view, N>& keys) {
  std::array<std::optional<listing::Element>, N> found;
  for (auto [key, value] : object) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key == keys[i]) {
        found[i] = value;
        break;
      }
    }
  }
  return found;
}

// The entries of a listing by their "name", each mapped to its last `field` (nullopt when the
// entry has none); a later entry of a name replaces the earlier one. Every entry must be an object
// with a text "name". The map's texts view the listing.
inline listing::TextMap<std::optional<listing::Element>> field_by_name(const listing::Document& document,
                                                                       const std::string& what, std::string_view field) {
  const listing::Array entries = list_of(document, what);
  listing::TextMap<std::optional<listing::Element>> by_name;
  by_name.reserve(entries.size());
  for (listing::Element entry : entries) {
    const auto [name, value] = fields_of<2>(entry_object(entry, "name"), {"name", field});
    by_name.insert_or_assign(name_text(name, "name"), value);
  }
  return by_name;
}

}  // namespace zorvex::vod
