// Name-keyed indexes over the service's entries (catalogue, locations, minimal records), shared by
// the title queries and the planner. An index is built and read by one thread.
#pragma once

#include "platform/errors.h"
#include "platform/values.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zorvex::vod {

// The value under `key` as a lookup name: a LookupError when absent, a TypeError when `entry` is
// not an object or the value is not a text (only texts serve as names).
inline const std::string& name_of(const Json& entry, const char* key) {
  const Json& value = require_key(entry, key);
  if (!value.is_string()) {
    throw TypeError(std::string("a title name must be a text, not ") + kind_name(value) + " (key '" + key + "')");
  }
  return value.get_ref<const std::string&>();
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
    for (const Json& entry : entries_) index_.insert_or_assign(std::string_view(name_of(entry, "name")), &entry);
  }
  ByName(ByName&&) = default;
  ByName& operator=(ByName&&) = default;
  ByName(const ByName&) = delete;
  ByName& operator=(const ByName&) = delete;

  // The entry of `name`, or nullptr.
  const Json* find(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second;
  }
  // The entry of `name` when there is one that counts as true, else nullptr.
  const Json* find_truthy(std::string_view name) const {
    const Json* entry = find(name);
    return entry && truthy(*entry) ? entry : nullptr;
  }
  std::size_t size() const { return index_.size(); }

 private:
  Json entries_;
  std::unordered_map<std::string_view, const Json*> index_;
};

}  // namespace zorvex::vod
