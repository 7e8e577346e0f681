#include "platform/listing.h"

#include "platform/errors.h"
#include "platform/json_decode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorvex::listing {

namespace {

using simdjson::dom::element_type;

// What a DecodeScope keeps on its thread.
struct Kept {
  int depth = 0;
  std::unique_ptr<simdjson::dom::parser> parser;
  std::vector<std::unique_ptr<simdjson::dom::document>> documents;
};
thread_local Kept kept;

// Parses `text` into `doc`. Outside a scope the parser's own buffers are freed on return and only
// the document stays. `padded`: the text is followed by SIMDJSON_PADDING readable bytes.
simdjson::error_code parse_into(simdjson::dom::document& doc, std::string_view text, std::size_t max_depth,
                                Element& root, bool padded = false) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  if (kept.depth > 0 && max_depth == json_decode::kMaxDepth) {
    if (!kept.parser) kept.parser = std::make_unique<simdjson::dom::parser>();
    simdjson::dom::parser& parser = *kept.parser;
    // Grown, never shrunk, for the scope's life, and then to four times the body's size where that
    // can be had: the later, larger bodies of a round mostly fit, so that their buffers are not mapped
    // and touched afresh. What a body does not fill is never touched.
    const std::size_t size = text.size();
    const std::size_t roomy = std::min(4 * size, std::max(parser.max_capacity(), size));
    if (parser.capacity() < size || parser.max_depth() != max_depth) {
      if (parser.allocate(std::max(roomy, parser.capacity()), max_depth) != simdjson::SUCCESS) {
        if (auto error = parser.allocate(std::max(size, parser.capacity()), max_depth)) return error;
      }
    }
    if (doc.capacity() < size && doc.allocate(roomy) != simdjson::SUCCESS) {
      if (auto error = doc.allocate(size)) return error;
    }
    return parser.parse_into_document(doc, data, text.size(), !padded).get(root);
  }
  simdjson::dom::parser parser;
  if (auto error = parser.allocate(text.size(), max_depth)) return error;
  return parser.parse_into_document(doc, data, text.size(), !padded).get(root);
}

// A dropped document when the scope keeps one: the smallest that holds `size` bytes, else the
// largest (grown by the parse).
std::unique_ptr<simdjson::dom::document> new_document(std::size_t size) {
  auto& docs = kept.documents;
  if (kept.depth == 0 || docs.empty()) return std::make_unique<simdjson::dom::document>();
  const auto better = [size](const auto& a, const auto& b) {
    const bool a_fits = a->capacity() >= size;
    if (a_fits != (b->capacity() >= size)) return a_fits;
    return a_fits ? a->capacity() < b->capacity() : a->capacity() > b->capacity();
  };
  auto best = docs.begin();
  for (auto it = docs.begin(); it != docs.end(); ++it) {
    if (better(*it, *best)) best = it;
  }
  auto doc = std::move(*best);
  docs.erase(best);
  return doc;
}

// The object's fields once each: at a key's first place, its last value. Up to kInline fields are
// kept in `inline_fields` (most records), more in `spilled`; returns the fields' span.
constexpr std::size_t kInline = 16;
using Field = std::pair<std::string_view, Element>;
// Room for the inline fields, left unset until a field is put there: most objects fill a few.
struct InlineFields {
  InlineFields() {}
  union {
    Field at[kInline];
  };
};
static_assert(std::is_trivially_destructible_v<Field>);
std::span<Field> collapsed_fields(Object object, InlineFields& inline_fields, std::vector<Field>& spilled) {
  const std::size_t count = object.size();
  Field* fields = inline_fields.at;
  if (count > kInline) {
    spilled.reserve(count);
    for (auto [key, value] : object) spilled.emplace_back(key, value);
    fields = spilled.data();
  } else {
    std::size_t at = 0;
    for (auto [key, value] : object) new (&fields[at++]) Field(key, value);
  }
  std::size_t kept = 0;
  if (count <= kInline) {
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t first = 0;
      while (first < kept && fields[first].first != fields[i].first) ++first;
      if (first < kept) fields[first].second = fields[i].second;
      else fields[kept++] = fields[i];
    }
    return {fields, kept};
  }
  TextMap<std::size_t> first_place;
  first_place.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto [it, fresh] = first_place.try_emplace(fields[i].first, kept);
    if (fresh) fields[kept++] = fields[i];
    else fields[it->second].second = fields[i].second;
  }
  return {fields, kept};
}

// JSON text written at the end of a string through a pointer: the string is grown ahead for what
// a dump most likely writes (the new bytes zero-filled in one go, never byte by byte), more when
// a value needs it, and cut to what was written when the dump is done.
class Writer {
 public:
  Writer(std::string& out, std::size_t expected) : out_(out), at_(out.size()) { out_.resize(at_ + expected); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { out_.resize(at_); }

  // Room for `size` bytes at the end, to be written there and then passed with `wrote`.
  char* room(std::size_t size) {
    if (out_.size() - at_ < size) [[unlikely]] out_.resize(at_ + size + kSlack);
    return out_.data() + at_;
  }
  void wrote(std::size_t size) { at_ += size; }
  void put(char c) {
    *room(1) = c;
    ++at_;
  }
  void put(std::string_view bytes) {
    copy_bytes(room(bytes.size()), bytes.data(), bytes.size());
    at_ += bytes.size();
  }

  static constexpr std::size_t kSlack = 256;

 private:
  std::string& out_;
  std::size_t at_;
};

// Whether a text's byte is written as it is.
bool plain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte != '"' && byte != '\\';
}

// Whether any of eight bytes is written escaped: a control character, '"' or '\\'. Bytes of 0x80
// and above are never flagged.
bool any_escaped(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const auto zero_in = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (bytes - 0x20 * kOnes) & ~bytes & kHigh;
  return (below_space | zero_in(bytes ^ ('"' * kOnes)) | zero_in(bytes ^ ('\\' * kOnes))) != 0;
}

// Whether every byte of the text is written as it is, eight bytes at a time.
[[gnu::always_inline]] inline bool all_plain(std::string_view text) {
  const char* at = text.data();
  const std::size_t size = text.size();
  if (size < 4) return std::all_of(text.begin(), text.end(), plain);
  std::uint64_t word;
  if (size < 8) {
    std::uint32_t first, last;
    std::memcpy(&first, at, 4);
    std::memcpy(&last, at + size - 4, 4);
    return !any_escaped(static_cast<std::uint64_t>(last) << 32 | first);
  }
  for (std::size_t i = 0; i + 8 < size; i += 8) {
    std::memcpy(&word, at + i, 8);
    if (any_escaped(word)) return false;
  }
  std::memcpy(&word, at + size - 8, 8);
  return !any_escaped(word);
}

void write_text(std::string_view text, Writer& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts need no escape: written in one go.
  if (all_plain(text)) {
    char* at = out.room(text.size() + 2);
    at[0] = '"';
    copy_bytes(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
    out.wrote(text.size() + 2);
    return;
  }
  out.put('"');
  std::size_t plain_start = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain(text[i])) continue;
    out.put(text.substr(plain_start, i - plain_start));
    plain_start = i + 1;
    switch (c) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\b': out.put("\\b"); break;
      case '\f': out.put("\\f"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.put(std::string_view(escaped, sizeof escaped));
      }
    }
  }
  out.put(text.substr(plain_start));
  out.put('"');
}

// `before` ('{' or ','), then the key as a text and ':'.
void write_key(char before, std::string_view key, Writer& out) {
  if (!all_plain(key)) {
    out.put(before);
    write_text(key, out);
    out.put(':');
    return;
  }
  char* at = out.room(key.size() + 4);
  at[0] = before;
  at[1] = '"';
  copy_bytes(at + 2, key.data(), key.size());
  at[key.size() + 2] = '"';
  at[key.size() + 3] = ':';
  out.wrote(key.size() + 4);
}

template <class Integer>
void write_integer(Integer value, Writer& out) {
  constexpr std::size_t kDigits = 24;
  char* at = out.room(kDigits);
  out.wrote(std::to_chars(at, at + kDigits, value).ptr - at);
}

void write_float(double value, Writer& out) {
  if (!std::isfinite(value)) {
    out.put("null");
    return;
  }
  constexpr std::size_t kChars = 64;
  char* at = out.room(kChars);
  out.wrote(nlohmann::detail::to_chars(at, at + kChars, value) - at);
}

void write_value(Element value, Writer& out) {
  switch (value.type()) {
    case element_type::ARRAY: {
      out.put('[');
      bool first = true;
      for (Element item : Array(value)) {
        if (!first) out.put(',');
        first = false;
        write_value(item, out);
      }
      out.put(']');
      return;
    }
    case element_type::OBJECT: {
      InlineFields inline_fields;
      std::vector<Field> spilled;
      const std::span<Field> fields = collapsed_fields(Object(value), inline_fields, spilled);
      if (fields.empty()) {
        out.put("{}");
        return;
      }
      char before = '{';
      for (const auto& [key, item] : fields) {
        write_key(before, key, out);
        before = ',';
        write_value(item, out);
      }
      out.put('}');
      return;
    }
    case element_type::INT64:
      write_integer(int64_t(value), out);
      return;
    case element_type::UINT64:
      write_integer(uint64_t(value), out);
      return;
    case element_type::DOUBLE:
      write_float(double(value), out);
      return;
    case element_type::STRING:
      write_text(std::string_view(value), out);
      return;
    case element_type::BOOL:
      out.put(bool(value) ? "true" : "false");
      return;
    case element_type::NULL_VALUE:
      out.put("null");
      return;
  }
}

}  // namespace

DecodeScope::DecodeScope() { ++kept.depth; }

DecodeScope::~DecodeScope() {
  if (--kept.depth == 0) kept = Kept{};
}

Document::~Document() {
  if (doc_ && kept.depth > 0) kept.documents.push_back(std::move(doc_));
}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    Document dropped(std::move(*this));
    doc_ = std::move(other.doc_);
    root_ = other.root_;
  }
  return *this;
}

Document Document::decode(std::string_view text, const std::string& source) { return decode(text, source, false); }

Document Document::decode(std::string& text, const std::string& source) {
  const std::size_t size = text.size();
  text.append(simdjson::SIMDJSON_PADDING, '\0');
  text.resize(size);
  return decode(std::string_view(text), source, true);
}

Document Document::decode(std::string_view text, const std::string& source, bool padded) {
  Document decoded;
  decoded.doc_ = new_document(text.size());
  // This parser counts a level more than the Json decoder in places, never fewer: what it takes
  // is never too deep there.
  if (parse_into(*decoded.doc_, text, json_decode::kMaxDepth, decoded.root_, padded) == simdjson::SUCCESS) {
    return decoded;
  }
  // What the fast parser refuses goes through the Json decoder, which raises what Json decoding
  // raises, or accepts it (a byte order mark, a lone surrogate, an integer past 64 bits); its dump
  // then reads here as the same values.
  const std::string canonical = json_decode::parse(text, source).dump();
  if (const auto error = parse_into(*decoded.doc_, canonical, json_decode::kMaxDepth + 2, decoded.root_)) {
    throw InvalidJson("Invalid JSON in response from " + source + ": " + simdjson::error_message(error));
  }
  return decoded;
}

void dump_text(std::string_view text, std::string& out) {
  Writer writer(out, text.size() + 2);
  write_text(text, writer);
}

void dump_float(double value, std::string& out) {
  Writer writer(out, 0);
  write_float(value, writer);
}

std::optional<Element> field(Object object, std::string_view key) {
  std::optional<Element> found;
  for (auto [name, value] : object) {
    if (name == key) found = value;
  }
  return found;
}

void dump_to(Element value, std::string& out) {
  Writer writer(out, Writer::kSlack);
  write_value(value, writer);
}

void dump_between(std::initializer_list<std::string_view> texts, std::initializer_list<Element> values,
                  std::string& out) {
  Writer writer(out, Writer::kSlack);
  const Element* value = values.begin();
  for (const std::string_view text : texts) {
    writer.put(text);
    if (value != values.end()) write_value(*value++, writer);
  }
}

Json to_json(Element value) {
  std::string text;
  dump_to(value, text);
  return json_decode::parse(text, "a decoded listing");
}

std::string kind_name(Element value) {
  switch (value.type()) {
    case element_type::OBJECT: return "object";
    case element_type::ARRAY: return "list";
    case element_type::STRING: return "text";
    case element_type::INT64:
    case element_type::UINT64: return "integer";
    case element_type::DOUBLE: return "float";
    case element_type::BOOL: return "boolean";
    case element_type::NULL_VALUE: return "null";
  }
  return "null";
}

bool truthy(Element value) {
  switch (value.type()) {
    case element_type::OBJECT: return Object(value).size() != 0;
    case element_type::ARRAY: return Array(value).size() != 0;
    case element_type::STRING: return !std::string_view(value).empty();
    case element_type::INT64: return int64_t(value) != 0;
    case element_type::UINT64: return uint64_t(value) != 0;
    case element_type::DOUBLE: return double(value) != 0.0;  // nan is true, as the comparison says
    case element_type::BOOL: return bool(value);
    case element_type::NULL_VALUE: return false;
  }
  return false;
}

}  // namespace zorvex::listing
