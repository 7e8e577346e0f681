// What the parts of the image reschedule (its environment, client and choice) share: lookups whose
// errors name what was looked in, and the fields of a listed record read in one pass.
#pragma once

#include "platform/listing.h"
#include "platform/values.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvex::vod::detail {

// `doc[key]`, with a LookupError that names `what` (the file or response) and the key, also when
// the document is no mapping at all.
const Json& lookup_in_mapping(const Json& doc, const std::string& key, const std::string& what);
listing::Element lookup_in_mapping(listing::Element doc, const std::string& key, const std::string& what);

// What require_key raises for `record` and `key`; called only where it does raise.
[[noreturn]] inline void raise_required(listing::Element record, const char* key) {
  if (record.type() != simdjson::dom::element_type::OBJECT) raise_not_an_object(key, listing::kind_name(record));
  raise_missing_key(key);
}

// The last value of each of `keys` in one pass over the record's fields; nullopt for a record
// that is no object.
// Inlined, so that the keys are constants and each comparison a few instructions.
template <std::size_t N>
[[gnu::always_inline]] inline std::optional<std::array<std::optional<listing::Element>, N>> fields_of(
    listing::Element record, const std::array<std::string_view, N>& keys) {
  if (record.type() != simdjson::dom::element_type::OBJECT) return std::nullopt;
  std::array<std::optional<listing::Element>, N> values;
  const listing::Object object(record);
  // Counted from the object's size, read with its kind, rather than walked to its end; a size
  // this large is a cap, not a count.
  constexpr std::size_t kCapped = 0xFFFFFF;
  const std::size_t size = object.size();
  if (size >= kCapped) [[unlikely]] {
    for (auto [key, value] : object) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key == keys[i]) {
          values[i] = value;
          break;
        }
      }
    }
    return values;
  }
  auto field = object.begin();
  for (std::size_t n = 0; n < size; ++n, ++field) {
    // The key's bytes are read only for a key of a wanted length.
    const std::size_t key_size = field.key_length();
    for (std::size_t i = 0; i < N; ++i) {
      if (key_size == keys[i].size() && __builtin_memcmp(field.key_c_str(), keys[i].data(), keys[i].size()) == 0) {
        values[i] = field.value();
        break;
      }
    }
  }
  return values;
}

}  // namespace zorvex::vod::detail
