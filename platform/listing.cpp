#include "platform/listing.h"

#include "platform/errors.h"
#include "platform/json_decode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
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
std::span<Field> collapsed_fields(Object object, std::array<Field, kInline>& inline_fields, std::vector<Field>& spilled) {
  const std::size_t count = object.size();
  Field* fields = inline_fields.data();
  if (count > kInline) {
    spilled.reserve(count);
    for (auto [key, value] : object) spilled.emplace_back(key, value);
    fields = spilled.data();
  } else {
    std::size_t at = 0;
    for (auto [key, value] : object) fields[at++] = {key, value};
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

// Room for `size` more bytes at the end of `out`, to be written there.
char* grow_by(std::string& out, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + size);
  return out.data() + at;
}

// Whether a text's byte is written as it is.
bool plain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte != '"' && byte != '\\';
}

// `before` ('{' or ','), then the key as a text and ':'.
void dump_key(char before, std::string_view key, std::string& out) {
  if (!std::all_of(key.begin(), key.end(), plain)) {
    out.append(1, before);
    dump_text(key, out);
    out.append(1, ':');
    return;
  }
  char* at = grow_by(out, key.size() + 4);
  at[0] = before;
  at[1] = '"';
  std::memcpy(at + 2, key.data(), key.size());
  at[key.size() + 2] = '"';
  at[key.size() + 3] = ':';
}

template <class Integer>
void dump_integer(Integer value, std::string& out) {
  std::array<char, 24> buffer;
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  out.append(buffer.data(), end);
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
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts need no escape: written in one append.
  std::size_t plain_run = 0;
  while (plain_run < text.size() && plain(text[plain_run])) ++plain_run;
  if (plain_run == text.size()) {
    char* at = grow_by(out, text.size() + 2);
    at[0] = '"';
    std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
    return;
  }
  out.push_back('"');
  std::size_t plain_start = 0;  // start of the run not yet copied
  for (std::size_t i = plain_run; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain(text[i])) continue;
    out.append(text.data() + plain_start, i - plain_start);
    plain_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + plain_start, text.size() - plain_start);
  out.push_back('"');
}

void dump_float(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::array<char, 64> buffer{};
  char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

std::optional<Element> field(Object object, std::string_view key) {
  std::optional<Element> found;
  for (auto [name, value] : object) {
    if (name == key) found = value;
  }
  return found;
}

void dump_to(Element value, std::string& out) {
  switch (value.type()) {
    case element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (Element item : Array(value)) {
        if (!first) out.push_back(',');
        first = false;
        dump_to(item, out);
      }
      out.push_back(']');
      return;
    }
    case element_type::OBJECT: {
      std::array<Field, kInline> inline_fields;
      std::vector<Field> spilled;
      const std::span<Field> fields = collapsed_fields(Object(value), inline_fields, spilled);
      if (fields.empty()) {
        out.append("{}", 2);
        return;
      }
      char before = '{';
      for (const auto& [key, item] : fields) {
        dump_key(before, key, out);
        before = ',';
        dump_to(item, out);
      }
      out.append("}", 1);
      return;
    }
    case element_type::INT64:
      dump_integer(int64_t(value), out);
      return;
    case element_type::UINT64:
      dump_integer(uint64_t(value), out);
      return;
    case element_type::DOUBLE:
      dump_float(double(value), out);
      return;
    case element_type::STRING:
      dump_text(std::string_view(value), out);
      return;
    case element_type::BOOL:
      out += bool(value) ? "true" : "false";
      return;
    case element_type::NULL_VALUE:
      out += "null";
      return;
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
