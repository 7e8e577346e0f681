// Values of the image reschedule read in place from decoded listings: dense ids for names and
// multimedia ids under Json equality (10 and 10.0 are one id, a text matches only the same text),
// the text form of a listing value in a log line, and a listing value as Json.
// Threads: an index is used by one thread.
#pragma once

#include "platform/listing.h"
#include "platform/values.h"

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex::vod {

// Interns values to dense ids 0, 1, 2, ... Whole numbers and texts, the common kinds, key their
// own flat maps; any other value keys by a canonical encoding. The index keeps its texts packed
// in storage of its own, so that a lookup compares against nearby bytes.
class ValueIndex {
 public:
  void reserve(std::size_t size);
  // The id of `value`, a new one when it is not known yet.
  std::uint32_t intern(listing::Element value);
  std::uint32_t intern(const Json& value);
  std::optional<std::uint32_t> find(listing::Element value) const;
  std::optional<std::uint32_t> find(const Json& value) const;
  std::uint32_t size() const { return size_; }

 private:
  template <class Value>
  std::uint32_t intern_value(const Value& value);
  template <class Value>
  std::optional<std::uint32_t> find_value(const Value& value) const;
  std::string_view keep(std::string_view text);

  absl::flat_hash_map<std::int64_t, std::uint32_t> wholes_;
  listing::TextMap<std::uint32_t> texts_;
  absl::flat_hash_map<std::string, std::uint32_t> others_;
  std::uint32_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

// Appends the value's text form in a log line, as text_form() writes the same value decoded as
// Json; `nested` quotes a text, as inside a list.
void append_text_form(listing::Element value, std::string& out, bool nested = false);

// The value as Json decoding of its text gives it.
Json json_of(listing::Element value);

}  // namespace zorvex::vod
