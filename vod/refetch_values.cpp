/*
 * Maps listing elements and Json values to dense ids, and writes listing elements as log text or
 * Json. Interning and lookup take one path for both input kinds: a value is tried as a whole
 * number, then as a text, and whatever is left is encoded to a byte string, so a value belongs to
 * exactly one of three maps. The maps share one id counter, which moves only when a map gains a
 * key. Elements of the third kind go through json_of first, so that equal values from either input
 * produce the same key.
 */
#include "vod/refetch_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace zorvex::vod {

namespace {

using listing::Element;
using simdjson::dom::element_type;

// A double that is a whole number within 64-bit range, as that integer (Json compares an integer
// with a float through the double, so 10 and 10.0 must meet).
std::optional<std::int64_t> whole_of(double value) {
  // The range test comes first because casting a double outside the 64-bit range is undefined. The
  // upper bound is exclusive: 2^63 is a valid double but one more than the largest int64. NaN
  // fails the comparisons, 10.5 fails the trunc test, and -0.0 becomes 0.
  if (value >= -9223372036854775808.0 && value < 9223372036854775808.0 && std::trunc(value) == value) {
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

// The tag is followed by a fixed eight bytes, so no separator is needed. The bytes are in host
// order, which makes the keys fit for use in memory only.
void append_bytes(std::string& out, char tag, std::uint64_t bits) {
  out.push_back(tag);
  char raw[sizeof bits];
  std::memcpy(raw, &bits, sizeof bits);
  out.append(raw, sizeof bits);
}

// The length in front keeps neighbouring texts apart: the lists ["ab","c"] and ["a","bc"] get
// different keys, and a "]" inside a text cannot pass for the end of a list.
void append_canonical_text(std::string& out, const std::string& text) {
  append_bytes(out, 's', text.size());
  out += text;
}

// One encoding per class of Json-equal values.
void append_canonical(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      append_bytes(out, 'i', static_cast<std::uint64_t>(value.get<std::int64_t>()));
      return;
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // Numbers that fit a signed integer share the tag 'i' with the signed case, so 5 has one key
      // however Json stores it. Larger ones need 'u', or 2^64 - 1 would have the same key as -1.
      append_bytes(out, number > INT64_MAX ? 'u' : 'i', number);
      return;
    }
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (auto whole = whole_of(number)) {
        append_bytes(out, 'i', static_cast<std::uint64_t>(*whole));
      } else if (number >= 9223372036854775808.0 && number < 18446744073709551616.0 && std::trunc(number) == number) {
        // Covers 2^63 up to but not including 2^64, so that 9223372036854775808.0 meets the
        // unsigned integer of the same value.
        append_bytes(out, 'u', static_cast<std::uint64_t>(number));
      } else {
        // Fractions and numbers beyond the 64-bit ranges key by their exact bits. -0.0 does not
        // get here, since whole_of has already made it 0.
        std::uint64_t bits;
        std::memcpy(&bits, &number, sizeof bits);
        append_bytes(out, 'd', bits);
      }
      return;
    }
    case Json::value_t::string:
      append_canonical_text(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      // Booleans have tags of their own, so true and 1 stay different values.
      out.push_back(value.get<bool>() ? 'T' : 'F');
      return;
    case Json::value_t::array:
      // The brackets keep the nesting in the key: [[1],2] and [[1,2]] hold the same numbers but
      // encode differently.
      out.push_back('[');
      for (const Json& item : value) append_canonical(item, out);
      out.push_back(']');
      return;
    case Json::value_t::object:
      // Json compares objects key by key in their order.
      out.push_back('{');
      for (const auto& [key, item] : value.items()) {
        append_canonical_text(out, key);
        append_canonical(item, out);
      }
      out.push_back('}');
      return;
    default:
      out.push_back('N');
      return;
  }
}

// A value that keys as a whole number, and one that keys as a text.
std::optional<std::int64_t> whole_key(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      // Tested before the conversion, which would turn a larger number negative. Such a number is
      // left to the encoded keys.
      if (value.get<std::uint64_t>() <= INT64_MAX) return value.get<std::int64_t>();
      return std::nullopt;
    case Json::value_t::number_float:
      return whole_of(value.get<double>());
    default:
      return std::nullopt;
  }
}

// simdjson reports UINT64 only for integers too large for int64, so sending them to the default
// branch agrees with the Json overload.
std::optional<std::int64_t> whole_key(Element value) {
  switch (value.type()) {
    case element_type::INT64:
      return int64_t(value);
    case element_type::DOUBLE:
      return whole_of(double(value));
    default:
      return std::nullopt;
  }
}

// The view points into the value and is valid only while that lives; intern_value stores a copy
// made by keep().
std::optional<std::string_view> text_key(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get_ref<const std::string&>();
}

std::optional<std::string_view> text_key(Element value) {
  if (value.type() != element_type::STRING) return std::nullopt;
  return std::string_view(value);
}

std::string other_key(const Json& value) {
  std::string key;
  append_canonical(value, key);
  return key;
}

std::string other_key(Element value) { return other_key(json_of(value)); }

template <class Map, class Key>
std::optional<std::uint32_t> found_in(const Map& map, const Key& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The fields of an object once each, at a key's first place with its last value, as Json keeps
// them; nullopt for an object too large to collapse by scanning.
std::optional<std::vector<std::pair<std::string_view, Element>>> small_collapsed(listing::Object object) {
  // Each field is compared with those already kept, so the work grows with the square of the size.
  // At 16 fields that is at most 0 + 1 + ... + 15 = 120 key comparisons.
  constexpr std::size_t kScanned = 16;
  if (object.size() > kScanned) return std::nullopt;
  std::vector<std::pair<std::string_view, Element>> fields;
  for (auto [key, value] : object) {
    // {"a":1,"b":2,"a":3} becomes a:3, b:2, as the repeated key overwrites the value in its first
    // place.
    auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == key; });
    if (same == fields.end()) fields.emplace_back(key, value);
    else same->second = value;
  }
  return fields;
}

}  // namespace

// Both maps get room for the full size, since the values may be all numbers or all texts.
void ValueIndex::reserve(std::size_t size) {
  wholes_.reserve(size);
  texts_.reserve(size);
}

std::string_view ValueIndex::keep(std::string_view text) {
  constexpr std::size_t kChunk = 64 * 1024;
  // An empty text needs no storage, and before the first chunk free_ is null, which memcpy must
  // not be given.
  if (text.empty()) return {};
  if (text.size() > left_) {
    // What was left of the previous chunk is given up. A 200-byte text opens a chunk of 65536
    // bytes and leaves 65336, while a 70000-byte text gets a chunk of exactly its size. Chunks are
    // not resized, so views handed out earlier stay valid even when chunks_ itself grows.
    left_ = std::max(kChunk, text.size());
    chunks_.push_back(std::make_unique<char[]>(left_));
    free_ = chunks_.back().get();
  }
  std::memcpy(free_, text.data(), text.size());
  const std::string_view kept(free_, text.size());
  free_ += text.size();
  left_ -= text.size();
  return kept;
}

template <class Value>
std::uint32_t ValueIndex::intern_value(const Value& value) {
  if (const auto whole = whole_key(value)) {
    // size_ is stored only when the key is new, and is then advanced. In an empty index 10 gets id
    // 0, 10.0 finds that same 0, and the text "10" gets 1.
    auto [it, fresh] = wholes_.try_emplace(*whole, size_);
    if (fresh) ++size_;
    return it->second;
  }
  if (const auto text = text_key(value)) {
    // Looked up before keep(), so a known text takes no further storage.
    if (auto known = found_in(texts_, *text)) return *known;
    texts_.emplace(keep(*text), size_);
    return size_++;
  }
  auto [it, fresh] = others_.try_emplace(other_key(value), size_);
  if (fresh) ++size_;
  return it->second;
}

template <class Value>
std::optional<std::uint32_t> ValueIndex::find_value(const Value& value) const {
  if (const auto whole = whole_key(value)) return found_in(wholes_, *whole);
  if (const auto text = text_key(value)) return found_in(texts_, *text);
  // Saves building the encoded key, which can mean decoding a whole list or object, when there is
  // nothing to compare it with.
  if (others_.empty()) return std::nullopt;
  return found_in(others_, other_key(value));
}

std::uint32_t ValueIndex::intern(Element value) { return intern_value(value); }
std::uint32_t ValueIndex::intern(const Json& value) { return intern_value(value); }
std::optional<std::uint32_t> ValueIndex::find(Element value) const { return find_value(value); }
std::optional<std::uint32_t> ValueIndex::find(const Json& value) const { return find_value(value); }

void append_text_form(Element value, std::string& out, bool nested) {
  switch (value.type()) {
    case element_type::STRING: {
      const std::string_view text(value);
      if (nested) out += quoted_text(std::string(text));
      else out += text;
      return;
    }
    case element_type::INT64:
      out += std::to_string(int64_t(value));
      return;
    case element_type::UINT64:
      out += std::to_string(uint64_t(value));
      return;
    case element_type::DOUBLE:
      out += format_float(double(value));
      return;
    case element_type::BOOL:
      out += bool(value) ? "True" : "False";
      return;
    case element_type::NULL_VALUE:
      out += "None";
      return;
    case element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (Element item : listing::Array(value)) {
        if (!first) out += ", ";
        first = false;
        append_text_form(item, out, true);
      }
      out.push_back(']');
      return;
    }
    case element_type::OBJECT: {
      const auto fields = small_collapsed(listing::Object(value));
      // Too many fields to scan, so the object is decoded to Json and written from there.
      if (!fields) {
        out += text_form(listing::to_json(value));
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : *fields) {
        if (!first) out += ", ";
        first = false;
        out += quoted_text(std::string(key));
        out += ": ";
        // Items inside a list or object are always written nested, so texts among them are quoted
        // at any depth.
        append_text_form(item, out, true);
      }
      out.push_back('}');
      return;
    }
  }
}

Json json_of(Element value) {
  switch (value.type()) {
    case element_type::STRING:
      return std::string(std::string_view(value));
    case element_type::INT64: {
      const int64_t number(value);
      // Json reads a non-negative integer as unsigned.
      if (number >= 0) return static_cast<std::uint64_t>(number);
      return number;
    }
    case element_type::UINT64:
      return uint64_t(value);
    case element_type::DOUBLE:
      return double(value);
    case element_type::BOOL:
      return bool(value);
    case element_type::NULL_VALUE:
      return nullptr;
    case element_type::ARRAY: {
      Json list = Json::array();
      for (Element item : listing::Array(value)) list.push_back(json_of(item));
      return list;
    }
    case element_type::OBJECT:
      // The Json decoder's own rules for a key sent twice, in time linear in the object.
      return listing::to_json(value);
  }
  return nullptr;
}

}  // namespace zorvex::vod
