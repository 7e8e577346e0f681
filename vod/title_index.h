// Name-keyed indexes over the service's entries (catalogue, locations, minimal records), shared by
// the title queries and the planner. Pure functions; safe from any thread.
#pragma once

#include "platform/errors.h"
#include "platform/values.h"

#include <string>
#include <unordered_map>
#include <utility>

namespace zorvex::vod {

// Entries by name; built once per run so every lookup is one hash probe.
using ByName = std::unordered_map<std::string, Json>;

// The value under `key` as a lookup name: a LookupError when absent, a TypeError when `entry` is
// not an object or the value is not a text (only texts serve as names).
inline const std::string& name_of(const Json& entry, const char* key) {
  const Json& value = require_key(entry, key);
  if (!value.is_string()) {
    throw TypeError(std::string("a title name must be a text, not ") + kind_name(value) + " (key '" + key + "')");
  }
  return value.get_ref<const std::string&>();
}

// Each entry of `list` under its "name", in list order, so a later entry of a name replaces the
// earlier one. The entries are moved out of `list`.
inline ByName index_by_name(Json&& list, const char* what) {
  require_list(list, what);
  ByName index;
  index.reserve(list.size());
  for (Json& entry : list) {
    std::string name = name_of(entry, "name");
    index.insert_or_assign(std::move(name), std::move(entry));
  }
  return index;
}

// The entry of `name` when the index has one that counts as true, else nullptr.
inline const Json* find_truthy(const ByName& index, const std::string& name) {
  auto it = index.find(name);
  return it != index.end() && truthy(it->second) ? &it->second : nullptr;
}

}  // namespace zorvex::vod
