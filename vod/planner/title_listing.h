// Title records read straight from decoded listings: the value type of their fields, the arena
// that owns the texts of a round's records, and the reads of entry fields with the errors the
// Json path raises. Used by the title queries and the planner, each by one thread.
#pragma once

#include "platform/errors.h"
#include "platform/listing.h"
#include "platform/values.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <concepts>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvex::vod {

// Equality of two short texts without a call (names and keys are mostly under 16 bytes).
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const std::size_t n = a.size();
  if (n >= 8 && n <= 16) {
    std::uint64_t a1, a2, b1, b2;
    std::memcpy(&a1, a.data(), 8);
    std::memcpy(&b1, b.data(), 8);
    std::memcpy(&a2, a.data() + n - 8, 8);
    std::memcpy(&b2, b.data() + n - 8, 8);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
  }
  if (n >= 4 && n < 8) {
    std::uint32_t a1, a2, b1, b2;
    std::memcpy(&a1, a.data(), 4);
    std::memcpy(&b1, b.data(), 4);
    std::memcpy(&a2, a.data() + n - 4, 4);
    std::memcpy(&b2, b.data() + n - 4, 4);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
  }
  return a == b;
}

// What keeps alive the texts or the structured value that Values view: each Value viewing it holds
// one count, and the last to let go deletes it. The count is atomic, as a shared_ptr's is: copies
// of one round's records may be dropped on different threads.
class ValueHolder {
 public:
  ValueHolder() = default;
  ValueHolder(const ValueHolder&) = delete;
  ValueHolder& operator=(const ValueHolder&) = delete;
  virtual ~ValueHolder() = default;

 private:
  friend class HolderRef;
  std::atomic<std::size_t> refs_ = 0;
};

// One count of a holder (or none).
class HolderRef {
 public:
  HolderRef() = default;
  explicit HolderRef(ValueHolder* holder) : holder_(holder) {
    if (holder_) holder_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  HolderRef(const HolderRef& other) : HolderRef(other.holder_) {}
  HolderRef(HolderRef&& other) noexcept : holder_(std::exchange(other.holder_, nullptr)) {}
  HolderRef& operator=(const HolderRef& other) {
    HolderRef(other).swap(*this);
    return *this;
  }
  HolderRef& operator=(HolderRef&& other) noexcept {
    HolderRef(std::move(other)).swap(*this);
    return *this;
  }
  ~HolderRef() {
    // The last count sees every write made through the others before it deletes.
    if (holder_ && holder_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete holder_;
  }
  void swap(HolderRef& other) noexcept { std::swap(holder_, other.holder_); }

 private:
  ValueHolder* holder_ = nullptr;
};

// Owns copies of texts in large blocks, so that each copy costs no allocation of its own. Values
// reading into it hold it alive.
class TextArena : public ValueHolder {
 public:
  std::string_view copy(std::string_view text) {
    if (text.size() > left_) grow(text.size());
    char* at = next_;
    listing::copy_bytes(at, text.data(), text.size());
    next_ += text.size();
    left_ -= text.size();
    return {at, text.size()};
  }

 private:
  [[gnu::noinline, gnu::cold]] void grow(std::size_t at_least) {
    const std::size_t size = std::max<std::size_t>(at_least, kBlock);
    blocks_.emplace_back(new char[size]);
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
    auto* held = new Held<std::string>(text);
    owner_ = HolderRef(held);
    kind_ = Kind::text;
    set_text(held->value);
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
        auto* held = new Held<Json>(value);
        owner_ = HolderRef(held);
        kind_ = Kind::structured;
        json_ = &held->value;
      }
    }
  }

  // A value read from a listing: texts copied into `arena`, which they hold alive. The kinds
  // fields mostly have, whole numbers and texts, are read first.
  static Value read(listing::Element element, TextArena& arena) {
    using simdjson::dom::element_type;
    switch (element.type()) {
      case element_type::INT64: return Value(element.get_int64().value_unsafe());
      case element_type::STRING: {
        Value text;
        text.kind_ = Kind::text;
        text.set_text(arena.copy(element.get_string().value_unsafe()));
        text.owner_ = HolderRef(&arena);
        return text;
      }
      default: return read_other(element);
    }
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_text() const { return kind_ == Kind::text; }
  // Only for a text.
  std::string_view text() const { return {chars_, length_}; }
  // Whether this is the text `text`.
  bool is_text(std::string_view text) const { return kind_ == Kind::text && this->text() == text; }

  // Only for their kinds.
  std::int64_t integer() const { return integer_; }
  std::uint64_t unsigned_integer() const { return unsigned_; }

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
      case Kind::text: return std::string(text());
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
      case Kind::text: listing::dump_text(text(), out); return;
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
  operator std::string() const { return kind_ == Kind::text ? std::string(text()) : to_json().dump(); }

 private:
  // The kinds that read does not take first.
  [[gnu::noinline]] static Value read_other(listing::Element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
      case element_type::NULL_VALUE: return {};
      case element_type::BOOL: return Value(bool(element));
      case element_type::UINT64: return Value(uint64_t(element));
      case element_type::DOUBLE: return Value(double(element));
      default: return Value(listing::to_json(element));
    }
  }

  // A value's own copy, held as Values hold an arena.
  template <class T>
  struct Held final : ValueHolder {
    explicit Held(const T& value) : value(value) {}
    const T value;
  };

  void set_text(std::string_view text) {
    chars_ = text.data();
    length_ = static_cast<std::uint32_t>(text.size());
  }

  // 24 bytes: the value or the text's start, the text's length and the kind, and the holder.
  union {
    bool boolean_;
    std::int64_t integer_ = 0;
    std::uint64_t unsigned_;
    double real_;
    const Json* json_;
    const char* chars_;
  };
  std::uint32_t length_ = 0;
  Kind kind_ = Kind::null;
  HolderRef owner_;
};
static_assert(sizeof(Value) == 24);

inline void to_json(Json& out, const Value& value) { out = value.to_json(); }

// A name as a missing key's error shows it: a text quoted, anything else in its text form.
inline std::string key_text(const Value& name) {
  return name.is_text() ? quoted_text(std::string(name.text())) : text_form(name.to_json());
}

// Names interned to dense ids (0, 1, ... in the order first seen), so that sets and maps of names
// become arrays. Names are texts in practice; null, booleans and numbers are names too, each equal
// only to an equal scalar (1, 1.0 and true are one name) and never to a text. A list or an object
// is no name (a TypeError). Texts are copied into the table, so lookups stay within it.
class NameIds {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  explicit NameIds(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    spans_.reserve(expected);
    reserve_bytes(expected * 16);
  }

  // A name read ahead of its lookup: its hash is computed and its slot fetched into the cache
  // while other names are looked up.
  struct Ahead {
    listing::Element name;
    std::uint64_t hash = 0;
  };
  Ahead ahead(listing::Element name) const {
    Ahead next{name};
    if (name.is_string()) {
      next.hash = hash(std::string_view(name));
      __builtin_prefetch(&slots_[next.hash & (slots_.size() - 1)]);
    }
    return next;
  }
  std::uint32_t intern(const Ahead& name) {
    return name.name.is_string() ? probe<true>(std::string_view(name.name), name.hash) : scalar<true>(key_of(name.name));
  }
  std::uint32_t find(const Ahead& name) {
    return name.name.is_string() ? probe<false>(std::string_view(name.name), name.hash) : scalar<false>(key_of(name.name));
  }

  // For names held as Values: the hash of a text, and the fetch of its slot.
  static std::uint64_t hash_of(const Value& name) { return name.is_text() ? hash(name.text()) : 0; }
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }
  std::uint32_t intern(const Value& name, std::uint64_t hash) {
    return name.is_text() ? probe<true>(name.text(), hash) : scalar<true>(key_of(name));
  }

  // The name's id, a new one when the name is new.
  std::uint32_t intern(std::string_view text) { return probe<true>(text, hash(text)); }
  std::uint32_t intern(listing::Element name) { return name.is_string() ? intern(std::string_view(name)) : scalar<true>(key_of(name)); }
  std::uint32_t intern(const Value& name) { return name.is_text() ? intern(name.text()) : scalar<true>(key_of(name)); }
  // The name's id, or kNone.
  std::uint32_t find(std::string_view text) { return probe<false>(text, hash(text)); }
  std::uint32_t find(listing::Element name) { return name.is_string() ? find(std::string_view(name)) : scalar<false>(key_of(name)); }
  std::uint32_t find(const Value& name) { return name.is_text() ? find(name.text()) : scalar<false>(key_of(name)); }

  std::uint32_t size() const { return static_cast<std::uint32_t>(spans_.size()); }

 private:
  // A scalar name in one canonical form: whole numbers (booleans, whole floats) as 64-bit
  // integers, signed when they fit.
  struct Scalar {
    enum class Kind : std::uint8_t { null, integer, unsigned_integer, real } kind;
    std::uint64_t bits;
    bool operator==(const Scalar&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const Scalar& key) {
      return H::combine(std::move(h), static_cast<std::uint8_t>(key.kind), key.bits);
    }
  };

  static Scalar whole(std::int64_t value) { return {Scalar::Kind::integer, static_cast<std::uint64_t>(value)}; }
  static Scalar real(double value) {
    if (std::isfinite(value) && std::trunc(value) == value) {
      if (value >= -0x1p63 && value < 0x1p63) return whole(static_cast<std::int64_t>(value));
      if (value >= 0 && value < 0x1p64) return {Scalar::Kind::unsigned_integer, static_cast<std::uint64_t>(value)};
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return {Scalar::Kind::real, bits};
  }
  [[noreturn]] static void not_a_name(const std::string& kind) { throw TypeError("a title name cannot be a " + kind); }

  static Scalar key_of(listing::Element name) {
    using simdjson::dom::element_type;
    switch (name.type()) {
      case element_type::NULL_VALUE: return {Scalar::Kind::null, 0};
      case element_type::BOOL: return whole(bool(name));
      case element_type::INT64: return whole(int64_t(name));
      case element_type::UINT64: return {Scalar::Kind::unsigned_integer, uint64_t(name)};
      case element_type::DOUBLE: return real(double(name));
      default: not_a_name(listing::kind_name(name));
    }
  }
  static Scalar key_of(const Value& name) {
    switch (name.kind()) {
      case Value::Kind::null: return {Scalar::Kind::null, 0};
      case Value::Kind::boolean: return whole(*name.number() != 0);
      case Value::Kind::integer: return whole(name.integer());
      case Value::Kind::unsigned_integer: return {Scalar::Kind::unsigned_integer, name.unsigned_integer()};
      case Value::Kind::real: return real(*name.number());
      default: not_a_name(name.kind_name());
    }
  }

  std::string_view text_of(std::uint32_t id) const { return {bytes_.get() + spans_[id].first, spans_[id].second}; }

  static std::uint64_t hash(std::string_view text) { return listing::text_hash(text); }

  template <bool kAdd>
  std::uint32_t probe(std::string_view text, std::uint64_t hash) {
    // The slot holds the hash's high half (never 0 once set) and the id.
    const std::uint64_t tag = (hash >> 32 | 1) << 32;
    std::size_t at = hash & (slots_.size() - 1);
    for (;; at = (at + 1) & (slots_.size() - 1)) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) break;
      if ((slot & ~std::uint64_t{0xFFFFFFFF}) == tag && same_text(text_of(static_cast<std::uint32_t>(slot)), text)) {
        return static_cast<std::uint32_t>(slot);
      }
    }
    if constexpr (!kAdd) {
      return kNone;
    } else {
      const std::uint32_t id = add_span(text);
      slots_[at] = tag | id;
      if (++texts_ * 2 > slots_.size()) grow();
      return id;
    }
  }

  template <bool kAdd>
  std::uint32_t scalar(const Scalar& key) {
    if constexpr (!kAdd) {
      const auto found = scalars_.find(key);
      return found == scalars_.end() ? kNone : found->second;
    } else {
      const auto [it, fresh] = scalars_.try_emplace(key, size());
      if (fresh) spans_.emplace_back(0, 0);
      return it->second;
    }
  }

  std::uint32_t add_span(std::string_view text) {
    const auto id = size();
    if (text.size() > room_ - used_) reserve_bytes(std::max(2 * room_, used_ + text.size()));
    spans_.emplace_back(static_cast<std::uint32_t>(used_), static_cast<std::uint32_t>(text.size()));
    listing::copy_bytes(bytes_.get() + used_, text.data(), text.size());
    used_ += text.size();
    return id;
  }

  [[gnu::noinline]] void reserve_bytes(std::size_t room) {
    if (room <= room_) return;
    std::unique_ptr<char[]> bytes(new char[room]);
    if (used_ > 0) std::memcpy(bytes.get(), bytes_.get(), used_);
    bytes_ = std::move(bytes);
    room_ = room;
  }

  [[gnu::noinline, gnu::cold]] void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      const std::uint64_t hash = NameIds::hash(text_of(static_cast<std::uint32_t>(slot)));
      std::size_t at = hash & (slots_.size() - 1);
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t texts_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;  // each id's text in bytes_
  // The texts' bytes, one after another.
  std::unique_ptr<char[]> bytes_;
  std::size_t used_ = 0;
  std::size_t room_ = 0;
  absl::flat_hash_map<Scalar, std::uint32_t> scalars_;
};

// --- Reading entries with the errors of the Json path --------------------------------------------

// The listing's root as a list: a TypeError naming `what` otherwise.
inline listing::Array list_of(const listing::Document& document, const std::string& what) {
  const listing::Element root = document.root();
  if (!root.is_array()) {
    raise_not_a_list(what, listing::kind_name(root));
  }
  return listing::Array(root);
}

// The entry as an object whose `key` is read: a TypeError otherwise.
inline listing::Object entry_object(listing::Element entry, const char* key) {
  if (!entry.is_object()) {
    raise_not_an_object(key, listing::kind_name(entry));
  }
  return listing::Object(entry);
}

// What name_in raises for a name that is missing or is a list or an object.
[[noreturn, gnu::cold, gnu::noinline]] inline void raise_not_a_name(std::optional<listing::Element> name, const char* key) {
  if (!name) raise_missing_key(key);
  throw TypeError("a title name cannot be a " + listing::kind_name(*name) + " (key '" + key + "')");
}

// The name under `key`, which must be there and be able to serve as a name (no list or object).
[[gnu::always_inline]] inline listing::Element name_in(std::optional<listing::Element> name, const char* key) {
  if (!name || name->is_array() || name->is_object()) [[unlikely]] raise_not_a_name(name, key);
  return *name;
}

// The last values of the wanted keys of one object, in one pass over its fields. Inlined, so
// that the keys are constants and each comparison a length test and a load or two.
template <std::size_t N>
[[gnu::always_inline]] inline std::array<std::optional<listing::Element>, N> fields_of(
    listing::Object object, const std::array<std::string_view, N>& keys) {
  std::array<std::optional<listing::Element>, N> found;
  for (auto [key, value] : object) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key.size() == keys[i].size() && __builtin_memcmp(key.data(), keys[i].data(), keys[i].size()) == 0) {
        found[i] = value;
        break;
      }
    }
  }
  return found;
}

// Values that repeat across a listing (a few locations for many titles), each distinct text read
// once: a value is kept as its place here. Other values are kept each on its own.
class RepeatedValues {
 public:
  static constexpr std::uint32_t kNone = NameIds::kNone;

  explicit RepeatedValues(TextArena& arena) : arena_(arena) {}

  std::uint32_t add(listing::Element value) {
    if (!value.is_string()) return keep(Value::read(value, arena_));
    // The first few texts are compared before any is hashed: most listings hold no more.
    const std::string_view text(value);
    for (std::size_t i = 0; i < first_count_; ++i) {
      if (same_text(first_[i].first, text)) return first_[i].second;
    }
    const std::uint32_t id = texts_.intern(text);
    if (id == places_.size()) {
      places_.push_back(keep(Value::read(value, arena_)));
      if (first_count_ < first_.size()) first_[first_count_++] = {values_.back().text(), places_.back()};
    }
    return places_[id];
  }
  // The value kept at `place`, or null for kNone.
  Value at(std::uint32_t place) const { return place == kNone ? Value() : values_[place]; }

 private:
  std::uint32_t keep(Value value) {
    values_.push_back(std::move(value));
    return static_cast<std::uint32_t>(values_.size() - 1);
  }
  TextArena& arena_;
  NameIds texts_{16};
  std::vector<std::uint32_t> places_;  // by text id
  std::array<std::pair<std::string_view, std::uint32_t>, 4> first_;  // the first texts and their places
  std::size_t first_count_ = 0;
  std::vector<Value> values_;
};

// An entry's name, read ahead of its lookup, and one other field.
struct NamedEntry {
  NameIds::Ahead name;
  std::optional<listing::Element> field;
};

// Goes through `list` reading each entry with `read` (which may raise, and may start fetching
// what the entry needs), and hands each result to `use` a few entries later, in list order, so
// that lookups of nearby entries overlap their waits for memory. An error of `read` is raised
// before the entries pending before it are used.
template <class Item, class Read, class Use>
void read_ahead(listing::Array list, Read read, Use use) {
  constexpr std::size_t kAhead = 8;
  std::array<Item, kAhead> pending;
  std::size_t count = 0;
  for (listing::Element entry : list) {
    if (count >= kAhead) use(pending[count % kAhead]);
    pending[count % kAhead] = read(entry);
    ++count;
  }
  for (std::size_t i = count > kAhead ? count - kAhead : 0; i < count; ++i) use(pending[i % kAhead]);
}

// The ids of the names of `records` (a `name` of each, in order), interned into `names` with
// their slots fetched a few records ahead.
template <class Records, class Name>
std::vector<std::uint32_t> intern_all(NameIds& names, const Records& records, Name name) {
  constexpr std::size_t kAhead = 8;
  std::vector<std::uint64_t> hashes;
  hashes.reserve(records.size());
  for (const auto& record : records) hashes.push_back(NameIds::hash_of(name(record)));
  std::vector<std::uint32_t> ids;
  ids.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i + kAhead < records.size()) names.prefetch(hashes[i + kAhead]);
    ids.push_back(names.intern(name(records[i]), hashes[i]));
  }
  return ids;
}

}  // namespace zorvex::vod
