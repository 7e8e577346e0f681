/*
 * Numbers distinct values 0, 1, 2 and so on in the order they are first interned, and converts
 * parsed elements to Json or to text. ValueIndex sends whole numbers to a table or map, texts to a
 * hash table, and other values to a map keyed by a canonical encoding; the three share one
 * counter, so an id is unique across them. Json and Element inputs are reduced to the same keys,
 * so a value interned in one form is found in the other. Call index_densely after interning to
 * speed up lookups of whole numbers that had moved to the map.
 */
#include "vod/refetch/refetch_values.h"

#include <algorithm>
#include <array>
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
  // The upper bound is exclusive because 2^63 itself does not fit and casting it would be
  // undefined. NaN fails the comparisons and infinities fall outside the range, so both give
  // nullopt, as does 10.5.
  if (value >= -9223372036854775808.0 && value < 9223372036854775808.0 && std::trunc(value) == value) {
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

// A tag and eight raw bytes in the machine's own order. The fixed width needs no separator, but
// the result is meaningful only within the process.
void append_bytes(std::string& out, char tag, std::uint64_t bits) {
  out.push_back(tag);
  char raw[sizeof bits];
  std::memcpy(raw, &bits, sizeof bits);
  out.append(raw, sizeof bits);
}

// The length goes first so that neighbouring texts cannot run together: "ab","c" and "a","bc"
// encode differently.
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
      // The tag matters as well as the bits: -1 and 18446744073709551615 have the same 64 bits,
      // but encode under 'i' and 'u'.
      append_bytes(out, number > INT64_MAX ? 'u' : 'i', number);
      return;
    }
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (auto whole = whole_of(number)) {
        append_bytes(out, 'i', static_cast<std::uint64_t>(*whole));
      } else if (number >= 9223372036854775808.0 && number < 18446744073709551616.0 && std::trunc(number) == number) {
        // A whole double from 2^63 up to below 2^64 takes the form of the equal unsigned integer.
        // Fractions and larger magnitudes fall to the raw bits below.
        append_bytes(out, 'u', static_cast<std::uint64_t>(number));
      } else {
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
      // Tags of their own keep true and false apart from 1 and 0.
      out.push_back(value.get<bool>() ? 'T' : 'F');
      return;
    case Json::value_t::array:
      out.push_back('[');
      for (const Json& item : value) append_canonical(item, out);
      // The closing mark keeps nesting distinct: without it [[1],2] and [[1,2]] would encode
      // alike.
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
  // Must choose as the Element overload does, or a value interned from one form would be missed
  // from the other. An unsigned number above INT64_MAX gives nullopt and is keyed by other_key
  // instead.
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      if (value.get<std::uint64_t>() <= INT64_MAX) return value.get<std::int64_t>();
      return std::nullopt;
    case Json::value_t::number_float:
      return whole_of(value.get<double>());
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> whole_key(Element value) {
  switch (value.type()) {
    case element_type::INT64:
      return int64_t(value);
    case element_type::DOUBLE:
      return whole_of(double(value));
    // UINT64 lands here too: simdjson reports that type only for integers too large for INT64.
    default:
      return std::nullopt;
  }
}

// The view points into the value's own string, so it must not outlive the value; intern_value
// copies the text with keep before storing it.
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

// Going through Json gives both input forms the same encoding, at the cost of a conversion.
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
  constexpr std::size_t kScanned = 16;
  // The scan below compares each key with those already kept, at most 120 comparisons for 16
  // fields, but its cost grows with the square of the size. {"a":1,"b":2,"a":3} becomes a:3, b:2.
  if (object.size() > kScanned) return std::nullopt;
  std::vector<std::pair<std::string_view, Element>> fields;
  for (auto [key, value] : object) {
    auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == key; });
    if (same == fields.end()) fields.emplace_back(key, value);
    else same->second = value;
  }
  return fields;
}


}  // namespace

void ValueIndex::TextIds::reserve(std::size_t size) {
  // Before the first text the size is just remembered, so an index without texts allocates no
  // table; add applies it later.
  if (slots_.empty()) {
    reserved_ = std::max(reserved_, size);
    return;
  }
  texts_.reserve(size);
  // The capacity is a power of two, so that mask_ can replace a division, and at least one and a
  // half times the size: 100 texts need 150 slots and get 256.
  std::size_t capacity = 16;
  while (capacity < size + size / 2) capacity *= 2;
  if (capacity > slots_.size()) {
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      // The slots hold just the upper half of a hash, so it is computed again. The stored texts
      // are distinct, so placing them needs no comparison.
      const std::uint64_t hash = listing::text_hash(texts_[i].first);
      std::uint64_t at = hash & mask_;
      while (slots_[at] != 0) at = (at + 1) & mask_;
      // The upper 32 bits hold the hash's upper half as a tag, the lower 32 the text's position
      // plus one, so that 0 can mean an empty slot.
      slots_[at] = (hash >> 32 << 32) | (i + 1);
    }
  }
}

void ValueIndex::TextIds::grow() { reserve(std::max<std::size_t>(16, texts_.size() * 2)); }

// Whether two texts of `size` bytes are the same, in a load or two each when they are few.
inline bool same_bytes(const char* a, const char* b, std::size_t size) {
  // Two loads of eight bytes, overlapping when the size is under 16, cover the whole text without
  // reading past it: for 11 bytes they take bytes 0 to 7 and 3 to 10.
  if (size >= 8 && size <= 16) {
    std::uint64_t a_first, a_last, b_first, b_last;
    std::memcpy(&a_first, a, 8);
    std::memcpy(&a_last, a + size - 8, 8);
    std::memcpy(&b_first, b, 8);
    std::memcpy(&b_last, b + size - 8, 8);
    return ((a_first ^ b_first) | (a_last ^ b_last)) == 0;
  }
  // An empty view may have a null pointer, which memcmp must not be given even for size 0.
  return size == 0 || std::memcmp(a, b, size) == 0;
}

inline std::optional<std::uint32_t> ValueIndex::TextIds::find(std::string_view text, std::uint64_t hash) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t tag = hash >> 32;
  // Linear probing from the hash's low bits. It ends at an empty slot, which exists because add
  // keeps the table at most two thirds full.
  for (std::uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) return std::nullopt;
    // Comparing tags first avoids reading texts_ for most slots that hold another text.
    if (slot >> 32 == tag) {
      const auto& [known, id] = texts_[static_cast<std::uint32_t>(slot) - 1];
      if (known.size() == text.size() && same_bytes(known.data(), text.data(), text.size())) return id;
    }
  }
}

// The text must not be in the table yet, as no check is made here; intern_value calls find first.
// Its bytes must stay in place for as long as the index does.
void ValueIndex::TextIds::add(std::string_view text, std::uint64_t hash, std::uint32_t id) {
  if (slots_.empty()) {
    // These slots must exist before reserve is called, since on an empty table it would only
    // remember the size again.
    slots_.assign(16, 0);
    mask_ = 15;
    reserve(reserved_);
  }
  // At most two thirds full.
  if ((texts_.size() + 1) * 3 > slots_.size() * 2) grow();
  // Taken after any growth, because growing changes mask_. With 16 slots, the eleventh text makes
  // the table grow to 32.
  std::uint64_t at = hash & mask_;
  while (slots_[at] != 0) at = (at + 1) & mask_;
  texts_.emplace_back(text, id);
  slots_[at] = (hash >> 32 << 32) | texts_.size();
}

void ValueIndex::reserve(std::size_t size) {
  reserved_ = size;
  if (!dense_only_) wholes_.reserve(size);
  texts_.reserve(size);
}

// Makes dense_ include the number, or returns false when the table would be too sparse. The
// arithmetic is 128 bits wide because the distance between two 64-bit numbers, and a bound moved
// by the slack, can overflow 64.
bool ValueIndex::cover(std::int64_t whole) {
  using Wide = __int128;
  if (dense_.empty()) {
    // Room for as many numbers as were reserved for, so that numbers close together in order
    // seldom grow it; and room below as well: they need not come in order.
    dense_.assign(std::max<std::size_t>(1024, reserved_), kNone);
    // With nothing reserved, a first number of 5000 gives a table for 4488 to 5511.
    dense_base_ = static_cast<std::int64_t>(std::max<Wide>(Wide(whole) - 512, INT64_MIN));
    return true;
  }
  const Wide low = dense_base_, high = low + Wide(dense_.size()) - 1;
  if (whole >= low && whole <= high) return true;
  // Continuing that example, 6000 gives a span of 1512, under the limit of 4100 for one number, so
  // the table grows up to 6756. 10000 would give 5512 and be refused.
  const Wide span = std::max<Wide>(whole, high) - std::min<Wide>(whole, low);
  // Worth it while the table is not much larger than a map of the same numbers.
  if (span >= Wide(4 * dense_count_ + 4096)) return false;
  // Grown by half again on the side it grows, so that numbers in order grow it a few times only.
  const Wide slack = span / 2;
  const Wide new_low = whole < low ? std::max<Wide>(Wide(whole) - slack, INT64_MIN) : low;
  const Wide new_high = whole > high ? std::min<Wide>(Wide(whole) + slack, INT64_MAX) : high;
  std::vector<std::uint32_t> grown(static_cast<std::size_t>(new_high - new_low + 1), kNone);
  // Old entries shift by the room added below, so each number keeps its id.
  std::copy(dense_.begin(), dense_.end(), grown.begin() + static_cast<std::ptrdiff_t>(low - new_low));
  dense_ = std::move(grown);
  dense_base_ = static_cast<std::int64_t>(new_low);
  return true;
}

std::uint32_t ValueIndex::intern_whole(std::int64_t whole) {
  if (dense_only_) {
    // Unsigned subtraction wraps a number below the base to a huge offset, so one comparison
    // checks both ends.
    const std::uint64_t offset = static_cast<std::uint64_t>(whole) - static_cast<std::uint64_t>(dense_base_);
    if (offset < dense_.size() || cover(whole)) {
      // The offset is computed again because cover may have moved dense_base_.
      std::uint32_t& id = dense_[static_cast<std::uint64_t>(whole) - static_cast<std::uint64_t>(dense_base_)];
      if (id == kNone) {
        id = size_++;
        ++dense_count_;
      }
      return id;
    }
    // Too far apart: over to the map for good.
    dense_only_ = false;
    wholes_.reserve(std::max(reserved_, dense_count_ + 1));
    for (std::size_t at = 0; at < dense_.size(); ++at) {
      // The sum is unsigned because a table near INT64_MAX can have unused places beyond it, and
      // signed addition could overflow.
      if (dense_[at] != kNone) wholes_.emplace(static_cast<std::int64_t>(static_cast<std::uint64_t>(dense_base_) + at), dense_[at]);
    }
    dense_.clear();
    dense_.shrink_to_fit();
  }
  auto [it, fresh] = wholes_.try_emplace(whole, size_);
  if (fresh) {
    // dense_ may have been rebuilt by index_densely, and find_whole then trusts it alone. A new
    // number must therefore be entered in it or, if outside its range, the table dropped until
    // index_densely runs again.
    const std::uint64_t at = static_cast<std::uint64_t>(whole) - static_cast<std::uint64_t>(dense_base_);
    if (at < dense_.size()) dense_[at] = size_;
    else dense_.clear();
    ++size_;
  }
  return it->second;
}

// Copies the map into a table for faster lookups if the numbers lie close enough together. The map
// stays the full record; if the table is refused, find_whole uses the map.
void ValueIndex::index_densely() {
  if (dense_only_) return;
  dense_.clear();
  if (wholes_.empty()) return;
  std::int64_t low = INT64_MAX, high = INT64_MIN;
  for (const auto& [whole, id] : wholes_) {
    low = std::min(low, whole);
    high = std::max(high, whole);
  }
  // Unsigned subtraction gives the right span even across the whole signed range: -5 to 10 gives
  // 15.
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  if (span >= 4 * wholes_.size() + 1024) return;
  dense_.assign(span + 1, kNone);
  dense_base_ = low;
  for (const auto& [whole, id] : wholes_) dense_[static_cast<std::uint64_t>(whole) - static_cast<std::uint64_t>(low)] = id;
}

std::optional<std::uint32_t> ValueIndex::find_whole(std::int64_t whole) const {
  if (dense_.empty()) {
    if (dense_only_) return std::nullopt;
    return found_in(wholes_, whole);
  }
  const std::uint64_t at = static_cast<std::uint64_t>(whole) - static_cast<std::uint64_t>(dense_base_);
  // A filled table holds all interned whole numbers, so a miss here needs no look in the map.
  if (at >= dense_.size() || dense_[at] == kNone) return std::nullopt;
  return dense_[at];
}

// Copies the text into a chunk that is not moved or resized afterwards, so earlier views stay
// valid as more is added. A text longer than the space left starts a new chunk, of its own size if
// over 64 KiB, and the old chunk's remainder goes unused.
std::string_view ValueIndex::keep(std::string_view text) {
  constexpr std::size_t kChunk = 64 * 1024;
  if (text.empty()) return {};
  if (text.size() > left_) {
    left_ = std::max(kChunk, text.size());
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(left_));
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
  // The order matches find_value, so interning and finding look in the same place for a value.
  if (const auto whole = whole_key(value)) return intern_whole(*whole);
  if (const auto text = text_key(value)) {
    const std::uint64_t hash = listing::text_hash(*text);
    if (auto known = texts_.find(*text, hash)) return *known;
    // Copied only after find has missed, so a repeated text takes no more memory.
    texts_.add(keep(*text), hash, size_);
    return size_++;
  }
  auto [it, fresh] = others_.try_emplace(other_key(value), size_);
  if (fresh) ++size_;
  return it->second;
}

template <class Value>
std::optional<std::uint32_t> ValueIndex::find_value(const Value& value) const {
  if (const auto whole = whole_key(value)) return find_whole(*whole);
  if (const auto text = text_key(value)) return texts_.find(*text, listing::text_hash(*text));
  // Skips building the encoding, which for an Element means a conversion to Json, when there is
  // nothing to compare it with.
  if (others_.empty()) return std::nullopt;
  return found_in(others_, other_key(value));
}

// Works in batches of 64: the first pass hashes the texts and prefetches their slots, the second
// looks them up, so that memory loads overlap. 150 values run as 64, 64 and 22. ids must have room
// for count entries, and a value not interned gives nullopt.
void ValueIndex::find_each(const Element* values, std::size_t count, std::optional<std::uint32_t>* ids) const {
  constexpr std::size_t kAhead = 64;
  // Left uninitialised; an entry is read only where is_text is true, and the first pass has filled
  // it by then.
  std::array<std::uint64_t, kAhead> hashes;
  // Each value's text, read once (as its bytes and size: views would be zeroed first).
  std::array<const char*, kAhead> text_data;
  std::array<std::size_t, kAhead> text_size;
  std::array<bool, kAhead> is_text;
  for (std::size_t start = 0; start < count; start += kAhead) {
    const std::size_t end = std::min(count, start + kAhead);
    for (std::size_t i = start; i < end; ++i) {
      is_text[i - start] = values[i].type() == element_type::STRING;
      if (!is_text[i - start]) continue;
      const std::string_view text(values[i]);
      text_data[i - start] = text.data();
      text_size[i - start] = text.size();
      hashes[i - start] = listing::text_hash(text);
      texts_.prefetch(hashes[i - start]);
    }
    for (std::size_t i = start; i < end; ++i) {
      ids[i] = is_text[i - start] ? texts_.find({text_data[i - start], text_size[i - start]}, hashes[i - start])
                                  : find_value(values[i]);
    }
  }
}

std::uint32_t ValueIndex::intern_other(Element value) { return intern_value(value); }
std::uint32_t ValueIndex::intern(const Json& value) { return intern_value(value); }
std::optional<std::uint32_t> ValueIndex::find_other(Element value) const { return find_value(value); }
std::optional<std::uint32_t> ValueIndex::find(const Json& value) const { return find_value(value); }

void append_text_form(Element value, std::string& out, bool nested) {
  switch (value.type()) {
    case element_type::STRING: {
      const std::string_view text(value);
      // A text is written bare on its own but quoted inside a list or mapping, where its edges
      // would otherwise be lost.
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
      // Too many fields to scan for repeated keys, so to_json collapses them and the Json is
      // written instead.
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
      const listing::Array items(value);
      // The size is just a hint for the allocation: simdjson caps the count it reports, and
      // push_back grows the list beyond it if needed.
      list.get_ref<Json::array_t&>().reserve(items.size());
      for (Element item : items) list.push_back(json_of(item));
      return list;
    }
    case element_type::OBJECT:
      // The Json decoder's own rules for a key sent twice, in time linear in the object.
      return listing::to_json(value);
  }
  return nullptr;
}

}  // namespace zorvex::vod
