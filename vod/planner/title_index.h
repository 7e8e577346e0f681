// Name-keyed indexes over the service's entries (catalogue, locations, minimal records), shared by
// the title queries and the planner. An index is built and read by one thread.
#pragma once

#include "platform/errors.h"
#include "platform/values.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace zorvex::vod {

// A title name as a map key. Names are texts in practice, but null, numbers and booleans are
// keys too: each matches only an equal key and never a text. Numbers are equal by exact value,
// booleans counting as 0 and 1, so 1, 1.0 and true are one key, 0, -0.0 and false another, and
// the text "1" a third. Lists and objects are no keys (a TypeError). A text key points into the
// value it was made from.
class TitleKey {
 public:
  explicit TitleKey(const Json& name) : value_(canonical(name)) {}

  bool operator==(const TitleKey&) const = default;
  std::size_t hash() const { return std::hash<Value>{}(value_); }

  // Whether `name` can serve as a key.
  static bool fits(const Json& name) { return !(name.is_structured() || name.is_binary() || name.is_discarded()); }

 private:
  // A whole number held signed when it fits, so that each value has one form.
  using Value = std::variant<std::nullptr_t, std::string_view, long long, unsigned long long, double>;

  static Value canonical(const Json& name) {
    switch (name.type()) {
      case Json::value_t::null:
        return nullptr;
      case Json::value_t::string:
        return std::string_view(name.get_ref<const std::string&>());
      case Json::value_t::boolean:
        return static_cast<long long>(name.get<bool>());
      case Json::value_t::number_integer:
        return name.get<long long>();
      case Json::value_t::number_unsigned: {
        const auto whole = name.get<unsigned long long>();
        if (whole <= static_cast<unsigned long long>(LLONG_MAX)) return static_cast<long long>(whole);
        return whole;
      }
      case Json::value_t::number_float: {
        const double number = name.get<double>();
        // Whole floats in range become the whole number they equal; -0.0 becomes 0.
        if (std::isfinite(number) && std::trunc(number) == number) {
          if (number >= -0x1p63 && number < 0x1p63) return static_cast<long long>(number);
          if (number >= 0 && number < 0x1p64) return static_cast<unsigned long long>(number);
        }
        return number;
      }
      default:
        throw TypeError("a title name cannot be a " + kind_name(name));
    }
  }

  Value value_;
};

struct TitleKeyHash {
  std::size_t operator()(const TitleKey& key) const { return key.hash(); }
};

// The value under `key` as a lookup name: a LookupError when absent, a TypeError when `entry` is
// not an object or the value cannot serve as a key.
inline const Json& name_of(const Json& entry, const char* key) {
  const Json& value = require_key(entry, key);
  if (!TitleKey::fits(value)) {
    throw TypeError("a title name cannot be a " + kind_name(value) + " (key '" + key + "')");
  }
  return value;
}

// A name as a missing key's error shows it: a text quoted, anything else in its text form.
inline std::string key_text(const Json& name) {
  return name.is_string() ? quoted_text(name.get_ref<const std::string&>()) : text_form(name);
}

// The entries of one list by their "name", built once per run so that every lookup is one hash
// probe. The index owns the list and points into it: moving keeps the entries where they are, so
// it moves but does not copy.
class ByName {
 public:
  ByName() = default;
  // In list order, so a later entry of a name replaces the earlier one.
  ByName(Json&& list, const char* what) : entries_(std::move(list)) {
    require_list(entries_, what);
    index_.reserve(entries_.size());
    for (const Json& entry : entries_) index_.insert_or_assign(TitleKey(name_of(entry, "name")), &entry);
  }
  ByName(ByName&&) = default;
  ByName& operator=(ByName&&) = default;
  ByName(const ByName&) = delete;
  ByName& operator=(const ByName&) = delete;

  // The entry of `name`, or nullptr; a TypeError when `name` cannot serve as a key.
  const Json* find(const Json& name) const {
    auto it = index_.find(TitleKey(name));
    return it == index_.end() ? nullptr : it->second;
  }
  // The entry of `name` when there is one that counts as true, else nullptr.
  const Json* find_truthy(const Json& name) const {
    const Json* entry = find(name);
    return entry && truthy(*entry) ? entry : nullptr;
  }
  std::size_t size() const { return index_.size(); }

 private:
  Json entries_;
  std::unordered_map<TitleKey, const Json*, TitleKeyHash> index_;
};

}  // namespace zorvex::vod
