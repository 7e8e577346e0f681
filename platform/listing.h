// Large listings read straight from a response body: one simdjson decode whose texts the jobs'
// records view, field reads that agree with the Json path, the Json dump of a record passed on
// whole, and flat maps keyed by those views. A Document and what views it are used by one thread.
#pragma once

#include "platform/values.h"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvex::listing {

using Element = simdjson::dom::element;
using Object = simdjson::dom::object;
using Array = simdjson::dom::array;

// One decoded body. Texts read from it (string_view) live as long as the Document; it moves but
// does not copy.
class Document {
 public:
  // The body `text` from `source` (its URL). Raises InvalidJson exactly when Json decoding of the
  // same text does, with the same message; otherwise holds the same values, a key sent twice
  // included (see `field`), and a lone surrogate escape read as U+FFFD.
  static Document decode(std::string_view text, const std::string& source);
  // The same, for a body that the caller owns and lets the parser pad in place (no copy of it).
  static Document decode(std::string& text, const std::string& source);

  Document() = default;
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Element root() const { return root_; }

 private:
  static Document decode(std::string_view text, const std::string& source, bool padded);

  std::unique_ptr<simdjson::dom::document> doc_;
  Element root_;
};

// While one lives on a thread, the decodes on that thread share one parser's buffers and reuse the
// buffers of Documents already dropped, so that a round of several large bodies does not map fresh
// memory for each. Everything kept is freed when the outermost scope ends. Scopes nest.
class DecodeScope {
 public:
  DecodeScope();
  ~DecodeScope();
  DecodeScope(const DecodeScope&) = delete;
  DecodeScope& operator=(const DecodeScope&) = delete;
};

// The value of `key` in `object`, or nullopt. A key sent twice gives its last value, as Json does.
std::optional<Element> field(Object object, std::string_view key);

// The value as Json decoding of the same text gives it.
Json to_json(Element value);

// Appends the value's text exactly as Json's dump() writes the same value decoded: a key sent
// twice keeps its first place and its last value.
void dump_to(Element value, std::string& out);

// Appends texts[0], the dump of values[0] (as dump_to), texts[1], ... and the last text: a
// small JSON text put together from a few values, in one go.
void dump_between(std::initializer_list<std::string_view> texts, std::initializer_list<Element> values,
                  std::string& out);

// Appends a text, and a floating-point number, as Json's dump() writes them.
void dump_text(std::string_view text, std::string& out);
void dump_float(double value, std::string& out);

// Copies `size` bytes in a load or two when they are few (names mostly are), else by memcpy.
inline void copy_bytes(char* to, const char* from, std::size_t size) {
  if (size >= 8 && size <= 16) {
    std::uint64_t first, last;
    std::memcpy(&first, from, 8);
    std::memcpy(&last, from + size - 8, 8);
    std::memcpy(to, &first, 8);
    std::memcpy(to + size - 8, &last, 8);
  } else if (size >= 4 && size < 8) {
    std::uint32_t first, last;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + size - 4, 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + size - 4, &last, 4);
  } else if (size > 0) {
    std::memcpy(to, from, size);
  }
}

// The kind's name in errors ("object", "list", "text", ...) and the truth of a value, as for Json.
std::string kind_name(Element value);
bool truthy(Element value);

// The two halves of a 128-bit product folded together: every bit of either input reaches most
// bits of the result.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// The seed of text_hash, set once per process (from where the process was loaded), so that names
// cannot be chosen to collide. Set before main, so that reading it costs no guard.
inline const std::uint64_t text_hash_seed = reinterpret_cast<std::uintptr_t>(&text_hash_seed) * 0x9e3779b97f4a7c15ULL;

// A hash of a short text in a few instructions: up to 16 bytes as two loads that may overlap and
// one product, longer texts eight bytes at a time.
inline std::uint64_t text_hash(std::string_view text) {
  const std::uint64_t seed = text_hash_seed;
  constexpr std::uint64_t kOdd = 0xa0761d6478bd642fULL, kOther = 0xe7037ed1a0b428dbULL;
  const char* at = text.data();
  std::size_t left = text.size();
  std::uint64_t hash = seed ^ (left * kOdd);
  if (left > 16) [[unlikely]] {
    for (; left > 16; left -= 8, at += 8) {
      std::uint64_t word;
      std::memcpy(&word, at, 8);
      hash = fold(hash ^ word, kOther);
    }
  }
  std::uint64_t low = 0, high = 0;
  if (left >= 8) {
    std::memcpy(&low, at, 8);
    std::memcpy(&high, at + left - 8, 8);
  } else if (left >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, at, 4);
    std::memcpy(&last, at + left - 4, 4);
    low = first;
    high = last;
  } else if (left > 0) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])); };
    low = byte(0) << 16 | byte(left / 2) << 8 | byte(left - 1);
  }
  return fold(hash ^ low, high ^ seed ^ kOther);
}

// Hashes texts with Abseil's own hash (its string_view is not std's, so std::string_view keys
// would otherwise fall back to std::hash).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return absl::Hash<absl::string_view>{}(absl::string_view(text.data(), text.size()));
  }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// An open-addressing map keyed by texts the map does not own.
template <class Value>
using TextMap = absl::flat_hash_map<std::string_view, Value, TextHash, TextEq>;

}  // namespace zorvex::listing
