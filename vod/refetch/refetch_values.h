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
  std::uint32_t intern(listing::Element value) {
    // Most ids are whole numbers close together: their table inline.
    if (dense_only_ && value.type() == simdjson::dom::element_type::INT64) {
      const std::uint64_t at = static_cast<std::uint64_t>(int64_t(value)) - static_cast<std::uint64_t>(dense_base_);
      if (at < dense_.size()) {
        std::uint32_t& id = dense_[at];
        if (id == kNone) {
          id = size_++;
          ++dense_count_;
        }
        return id;
      }
    }
    return intern_other(value);
  }
  std::uint32_t intern(const Json& value);
  std::optional<std::uint32_t> find(listing::Element value) const {
    // While the table is kept, it holds every whole number known.
    if (!dense_.empty() && value.type() == simdjson::dom::element_type::INT64) {
      const std::uint64_t at = static_cast<std::uint64_t>(int64_t(value)) - static_cast<std::uint64_t>(dense_base_);
      if (at >= dense_.size() || dense_[at] == kNone) return std::nullopt;
      return dense_[at];
    }
    return find_other(value);
  }
  std::optional<std::uint32_t> find(const Json& value) const;
  // find() of each of `count` values into `ids`, their memory reads started together so that
  // they overlap.
  void find_each(const listing::Element* values, std::size_t count, std::optional<std::uint32_t>* ids) const;
  std::uint32_t size() const { return size_; }
  // Lets whole numbers be found by their place in a table when they are close together, as
  // catalogue ids are; call once the index holds most of what it will hold.
  void index_densely();

 private:
  // Texts by hash, open addressing: each slot holds a text's hash and its id, so that a probe
  // reads one small array and compares a text only when its hash matches.
  class TextIds {
   public:
    void reserve(std::size_t size);
    std::optional<std::uint32_t> find(std::string_view text, std::uint64_t hash) const;
    void prefetch(std::uint64_t hash) const {
      if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
    }
    // Adds a text not yet present.
    void add(std::string_view text, std::uint64_t hash, std::uint32_t id);
    std::size_t size() const { return texts_.size(); }

   private:
    void grow();
    std::size_t reserved_ = 0;  // allocated at the first text: an index of numbers needs no table
    std::vector<std::uint64_t> slots_;  // hash high half << 32 | id + 1; 0 for an empty slot
    std::vector<std::pair<std::string_view, std::uint32_t>> texts_;
    std::uint64_t mask_ = 0;
  };

  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t intern_other(listing::Element value);
  std::optional<std::uint32_t> find_other(listing::Element value) const;
  template <class Value>
  std::uint32_t intern_value(const Value& value);
  template <class Value>
  std::optional<std::uint32_t> find_value(const Value& value) const;
  std::string_view keep(std::string_view text);

  absl::flat_hash_map<std::int64_t, std::uint32_t> wholes_;
  std::uint32_t intern_whole(std::int64_t whole);
  std::optional<std::uint32_t> find_whole(std::int64_t whole) const;
  // Makes the table cover `whole`; false when the numbers are too far apart for it.
  bool cover(std::int64_t whole);

  TextIds texts_;
  // Ids of the whole numbers from dense_base_ on; kNone where none. While dense_only_, the whole
  // numbers are kept here alone; after, in wholes_, with this table as a copy for lookups.
  std::vector<std::uint32_t> dense_;
  std::int64_t dense_base_ = 0;
  bool dense_only_ = true;
  std::size_t dense_count_ = 0;
  std::size_t reserved_ = 0;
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
