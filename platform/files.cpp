#include "platform/files.h"

#include "platform/errors.h"
#include "platform/json_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <string_view>

namespace zorvex::files {

namespace {

// A YAML file may hold this many bytes; aliases may repeat nodes up to this many in all; nesting
// may go this deep.
constexpr std::size_t kMaxYamlBytes = 1 << 20;
constexpr std::size_t kAliasNodeBudget = 1'000'000;
constexpr std::size_t kMaxYamlDepth = 512;
// The first line a file may have, its line end included.
constexpr std::size_t kMaxFirstLine = 64 * 1024;

struct RootFolder {
  std::mutex mutex;
  std::string dir = "/";
};

RootFolder& root_folder() {
  static auto* state = new RootFolder;
  return *state;
}

// An open regular file, closed on every way out. Opening does not wait for a FIFO's writer; what
// is not a regular file (a FIFO, a device, a folder) is refused before anything is read.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path)
      : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
    if (fd_ < 0) throw OsError(errno, "cannot open", path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(errno, "cannot open");
    if (!S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a regular file");
  }
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The size the file has now.
  std::size_t size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw OsError(errno, "cannot read", path_);
    return static_cast<std::size_t>(st.st_size);
  }

  // Appends up to `max` bytes to `out`; 0 at the end of the file.
  std::size_t read_some(std::string& out, std::size_t max) {
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, std::min(max, sizeof buf));
      if (n >= 0) {
        out.append(buf, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) throw OsError(errno, "cannot read", path_);
    }
  }

 private:
  [[noreturn]] void fail(int error, const char* what) {
    ::close(fd_);
    throw OsError(error, what, path_);
  }

  std::string path_;
  int fd_;
};

// The whole content; ParseError when it holds more than `cap` bytes.
std::string read_whole(const std::string& path, std::size_t cap) {
  OpenFile file(path);
  std::string content;
  while (content.size() <= cap && file.read_some(content, cap + 1 - content.size()) > 0) {
  }
  if (content.size() > cap)
    throw ParseError("cannot parse '" + path + "': " + std::to_string(std::max(file.size(), content.size())) +
                     " bytes, larger than the " + std::to_string(cap) + " allowed");
  return content;
}

bool is_one_of(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (text == word) return true;
  return false;
}

template <class Int>
std::optional<Json> parse_int(const std::string& text, int base) {
  Int value{};
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return Json(value);
}

// An integer that fits 64 bits, signed or not; nullopt when it does not fit.
std::optional<Json> integer_value(const std::string& text, int base, std::size_t prefix) {
  const bool negative = text[0] == '-';
  const std::string digits = text.substr(prefix + ((negative || text[0] == '+') ? 1 : 0));
  // Parsed with its sign, so the most negative value fits.
  if (negative) return parse_int<std::int64_t>("-" + digits, base);
  if (auto value = parse_int<std::int64_t>(digits, base)) return value;
  return parse_int<std::uint64_t>(digits, base);
}

// A plain scalar as YAML resolves it: booleans of YAML 1.1, then integers, floats and texts.
Json resolve_plain(const std::string& text) {
  static const std::regex decimal(R"([-+]?[0-9]+)");
  static const std::regex octal(R"(0o[0-7]+)");
  static const std::regex hex(R"(0x[0-9a-fA-F]+)");
  static const std::regex real(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  static const std::regex infinity(R"([-+]?\.(inf|Inf|INF))");
  static const std::regex not_a_number(R"(\.(nan|NaN|NAN))");

  if (is_one_of(text, {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"})) return true;
  if (is_one_of(text, {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"})) return false;
  if (is_one_of(text, {"~", "null", "Null", "NULL", ""})) return nullptr;
  // Numbers, infinities and not-a-number all begin so; the patterns are slow to try on every text.
  if (std::string_view("+-.0123456789").find(text[0]) == std::string_view::npos) return text;

  // An integer too large for 64 bits stays a text rather than lose digits.
  if (std::regex_match(text, decimal)) return integer_value(text, 10, 0).value_or(text);
  if (std::regex_match(text, octal)) return integer_value(text, 8, 2).value_or(text);
  if (std::regex_match(text, hex)) return integer_value(text, 16, 2).value_or(text);

  if (std::regex_match(text, real)) {
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0;
    const auto res = std::from_chars(begin, text.data() + text.size(), value);
    if (res.ec == std::errc()) return value;
    // from_chars leaves the value alone when out of range: an overflow is infinite, an underflow zero.
    if (res.ec == std::errc::result_out_of_range) return std::strtod(text.c_str(), nullptr);
  }
  if (std::regex_match(text, infinity))
    return text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (std::regex_match(text, not_a_number)) return std::numeric_limits<double>::quiet_NaN();
  return text;
}

// The standard tags of the scalar kinds that resolve by value, as an untagged plain scalar does.
bool is_resolving_tag(const std::string& tag) {
  return tag == "tag:yaml.org,2002:null" || tag == "tag:yaml.org,2002:bool" ||
         tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float";
}

std::string position(const yaml_mark_t& mark) {
  return " at line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

bool is_null_word(const std::string& text) { return is_one_of(text, {"", "~", "null", "Null", "NULL"}); }

// One parsed node: its value, for a scalar the text it has as a mapping key, and its size.
struct Node {
  Json value;
  std::optional<std::string> key;
  std::size_t nodes = 1;  // this one and all below it, keys included
};

std::string key_of(const Node& node) {
  // Keys become texts; a key that is not a scalar is kept as its text form.
  return node.key ? *node.key : text_form(node.value);
}

// The parser's events, turned into values. Collections under construction are kept on a stack,
// so nesting costs no native stack.
class Builder {
 public:
  explicit Builder(const std::string& path) : path_(path) {}

  // Each completed node goes into the collection being built, or becomes the document.
  void add(Node node, const char* anchor, const yaml_mark_t& mark) {
    if (anchor != nullptr) {
      // Each anchor keeps a copy, so anchors nested in one another copy what is below them again.
      repeat(node.nodes, mark);
      anchors_[anchor] = node;
    }
    if (open_.empty()) {
      document_ = std::move(node.value);
      return;
    }
    Open& top = open_.back();
    top.nodes += node.nodes;
    if (top.value.is_array()) {
      top.value.push_back(std::move(node.value));
    } else if (!top.key) {
      top.key = key_of(node);
    } else {
      // A later value of a key replaces the earlier one in its place.
      top.fill.put(top.value, std::move(*top.key), std::move(node.value));
      top.key.reset();
    }
  }

  void scalar(const yaml_event_t& event) {
    const auto& s = event.data.scalar;
    const char* tag = reinterpret_cast<const char*>(s.tag);
    std::string text(reinterpret_cast<const char*>(s.value), s.length);
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
    Node node;
    // Quoted and block scalars stay texts unless a standard tag says otherwise, as do other tags.
    // A key needs only its text, unless an alias may bring it back as a value.
    const bool by_value = tag != nullptr ? is_resolving_tag(tag) : plain;
    if (!expects_key() || s.anchor != nullptr) node.value = by_value ? resolve_plain(text) : Json(text);
    // An untagged plain null is the key "None"; any other scalar key is its own text.
    node.key = plain && tag == nullptr && is_null_word(text) ? "None" : std::move(text);
    add(std::move(node), reinterpret_cast<const char*>(s.anchor), event.start_mark);
  }

  void alias(const yaml_event_t& event) {
    const char* name = reinterpret_cast<const char*>(event.data.alias.anchor);
    const auto found = anchors_.find(name);
    if (found == anchors_.end())
      throw ParseError("cannot parse '" + path_ + "': found undefined alias '" + name + "'" +
                       position(event.start_mark));
    // Nested aliases grow as powers of their width: a few hundred bytes could fill the memory.
    repeat(found->second.nodes, event.start_mark);
    add(found->second, nullptr, event.start_mark);
  }

  void open(Json empty, const yaml_event_t& event, const yaml_char_t* anchor) {
    // Values are walked recursively elsewhere (their text form, comparisons).
    if (open_.size() == kMaxYamlDepth)
      throw ParseError("cannot parse '" + path_ + "': nested deeper than " + std::to_string(kMaxYamlDepth) +
                       " levels" + position(event.start_mark));
    open_.push_back(Open{std::move(empty), std::nullopt,
                         anchor ? std::string(reinterpret_cast<const char*>(anchor)) : std::string(), 1, {}});
  }

  void close(const yaml_event_t& event) {
    Open done = std::move(open_.back());
    open_.pop_back();
    const char* anchor = done.anchor.empty() ? nullptr : done.anchor.c_str();
    add(Node{std::move(done.value), std::nullopt, done.nodes}, anchor, event.start_mark);
  }

  Json take() { return std::move(document_); }

 private:
  void repeat(std::size_t nodes, const yaml_mark_t& mark) {
    repeated_ += nodes;
    if (repeated_ > kAliasNodeBudget)
      throw ParseError("cannot parse '" + path_ + "': anchors and aliases repeat more than " +
                       std::to_string(kAliasNodeBudget) + " nodes" + position(mark));
  }

  bool expects_key() const { return !open_.empty() && open_.back().value.is_object() && !open_.back().key; }

  struct Open {
    Json value;                      // the list or object so far
    std::optional<std::string> key;  // an object's key waiting for its value
    std::string anchor;
    std::size_t nodes;
    json_decode::ObjectFill fill;    // an object's keys
  };

  std::string path_;
  std::vector<Open> open_;
  std::map<std::string, Node> anchors_;
  std::size_t repeated_ = 0;  // nodes copied for anchors and aliases
  Json document_;
};

class Parser {
 public:
  Parser(const std::string& path, const std::string& content) : path_(path) {
    if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(content.data()),
                                 content.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses the whole stream: null when it holds no document, ParseError for more than one.
  Json parse() {
    Builder builder(path_);
    int documents = 0;
    for (;;) {
      Event event(next());
      const yaml_event_t& e = event.get();
      // Documents after the first are only counted.
      const bool building = documents == 1;
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          if (documents > 1)
            throw ParseError("cannot parse '" + path_ + "': expected one document, found " +
                             std::to_string(documents));
          return builder.take();
        case YAML_DOCUMENT_START_EVENT:
          ++documents;
          break;
        case YAML_SCALAR_EVENT:
          if (building) builder.scalar(e);
          break;
        case YAML_ALIAS_EVENT:
          if (building) builder.alias(e);
          break;
        case YAML_SEQUENCE_START_EVENT:
          if (building) builder.open(Json::array(), e, e.data.sequence_start.anchor);
          break;
        case YAML_MAPPING_START_EVENT:
          if (building) builder.open(Json::object(), e, e.data.mapping_start.anchor);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          if (building) builder.close(e);
          break;
        default:
          break;
      }
    }
  }

 private:
  // An event, deleted on every way out.
  class Event {
   public:
    explicit Event(const yaml_event_t& event) : event_(event) {}
    ~Event() { yaml_event_delete(&event_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    const yaml_event_t& get() const { return event_; }

   private:
    yaml_event_t event_;
  };

  yaml_event_t next() {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser_, &event)) throw error();
    return event;
  }

  ParseError error() const {
    if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
    std::string text = "cannot parse '" + path_ + "': ";
    if (parser_.context != nullptr)
      text += std::string(parser_.context) + position(parser_.context_mark) + ": ";
    text += parser_.problem != nullptr ? parser_.problem : "not YAML";
    // Text that is not well-formed Unicode is placed by its byte offset.
    if (parser_.error == YAML_READER_ERROR)
      return ParseError(text + " at byte " + std::to_string(parser_.problem_offset));
    return ParseError(text + position(parser_.problem_mark));
  }

  std::string path_;
  yaml_parser_t parser_;
};

}  // namespace

std::string fixed_path(const std::string& absolute) {
  const std::string base = root();
  if (base == "/") return absolute;
  if (!absolute.empty() && absolute.front() == '/') return base + absolute;
  return base + "/" + absolute;
}

std::string root() {
  auto& state = root_folder();
  std::lock_guard lock(state.mutex);
  return state.dir;
}

void set_root(const std::string& dir) {
  std::string normal = dir;
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  if (normal.empty()) normal = "/";
  auto& state = root_folder();
  std::lock_guard lock(state.mutex);
  state.dir = normal;
}

Json read_yaml(const std::string& path) {
  const std::string content = read_whole(path, kMaxYamlBytes);
  return Parser(path, content).parse();
}

std::string read_first_line(const std::string& path) {
  OpenFile file(path);
  std::string content;
  std::size_t scanned = 0;
  // A byte past the cap tells a line at the cap from a longer one, and one more completes a "\r\n".
  while (content.size() < kMaxFirstLine + 2) {
    const bool more = file.read_some(content, kMaxFirstLine + 2 - content.size()) > 0;
    // Any of the usual line ends ends the line: "\n", "\r\n" or a lone "\r".
    const auto end = content.find_first_of("\r\n", scanned);
    if (end != std::string::npos && (content[end] == '\n' || end + 1 < content.size() || !more)) {
      const bool crlf = content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n';
      content.resize(end + (crlf ? 2 : 1));
      break;
    }
    if (!more) break;
    scanned = std::min(end, content.size());
  }
  if (content.size() > kMaxFirstLine)
    throw OsError(EFBIG, "first line longer than " + std::to_string(kMaxFirstLine) + " bytes in", path);
  return content;
}

std::string trim(const std::string& text) {
  static const char* const kBlank = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

std::string node_name() {
  struct utsname names {};
  if (::uname(&names) != 0) throw OsError(errno, "cannot read the node name", "uname");
  return names.nodename;
}

FsStats statvfs(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) throw OsError(errno, "cannot query the file system of", path);
  return FsStats{st.f_bavail, st.f_frsize, st.f_bfree};
}

namespace {

std::optional<FileId> file_id(int result, const struct stat& st) {
  if (result != 0) return std::nullopt;
  return FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                S_ISLNK(st.st_mode)};
}

}  // namespace

std::optional<FileId> lstat(const std::string& path) {
  struct stat st {};
  const int result = ::lstat(path.c_str(), &st);
  return file_id(result, st);
}

std::optional<FileId> stat(const std::string& path) {
  struct stat st {};
  const int result = ::stat(path.c_str(), &st);
  return file_id(result, st);
}

}  // namespace zorvex::files
