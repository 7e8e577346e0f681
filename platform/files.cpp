#include "platform/files.h"

#include "platform/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <regex>

namespace zorvex::files {

namespace {

struct RootFolder {
  std::mutex mutex;
  std::string dir = "/";
};

RootFolder& root_folder() {
  static auto* state = new RootFolder;
  return *state;
}

// An open file descriptor, closed on every way out.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw OsError(errno, "cannot open", path);
  }
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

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
  std::string path_;
  int fd_;
};

std::string read_whole(const std::string& path) {
  OpenFile file(path);
  std::string content;
  while (file.read_some(content, std::numeric_limits<std::size_t>::max()) > 0) {
  }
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

  // An integer too large for 64 bits stays a text rather than lose digits.
  if (std::regex_match(text, decimal)) return integer_value(text, 10, 0).value_or(text);
  if (std::regex_match(text, octal)) return integer_value(text, 8, 2).value_or(text);
  if (std::regex_match(text, hex)) return integer_value(text, 16, 2).value_or(text);

  if (std::regex_match(text, real)) {
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0;
    const auto res = std::from_chars(begin, text.data() + text.size(), value);
    if (res.ec == std::errc() || res.ec == std::errc::result_out_of_range) return value;
  }
  if (std::regex_match(text, infinity))
    return text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (std::regex_match(text, not_a_number)) return std::numeric_limits<double>::quiet_NaN();
  return text;
}

bool resolves_by_value(const std::string& tag) {
  // "?" marks a plain scalar; the standard tags of these kinds resolve the same way.
  return tag == "?" || tag == "tag:yaml.org,2002:null" || tag == "tag:yaml.org,2002:bool" ||
         tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float";
}

Json to_json(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      // Quoted and block scalars carry the tag "!": they stay texts, as do other tags.
      if (resolves_by_value(node.Tag())) return resolve_plain(node.Scalar());
      return node.Scalar();
    case YAML::NodeType::Sequence: {
      Json list = Json::array();
      for (const auto& item : node) list.push_back(to_json(item));
      return list;
    }
    case YAML::NodeType::Map: {
      Json object = Json::object();
      for (const auto& pair : node) {
        const auto& key = pair.first;
        // Keys become texts; a key that is not a text is kept as its text form.
        const std::string name =
            key.Type() == YAML::NodeType::Scalar ? key.Scalar() : text_form(to_json(key));
        object[name] = to_json(pair.second);
      }
      return object;
    }
    default:
      return nullptr;
  }
}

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
  const std::string content = read_whole(path);
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(content);
  } catch (const YAML::Exception& e) {
    throw ParseError("cannot parse '" + path + "': " + e.what());
  }
  if (documents.empty()) return nullptr;
  if (documents.size() > 1)
    throw ParseError("cannot parse '" + path + "': expected one document, found " +
                     std::to_string(documents.size()));
  return to_json(documents.front());
}

std::string read_first_line(const std::string& path) {
  OpenFile file(path);
  std::string content;
  std::size_t scanned = 0;
  while (file.read_some(content, 4096) > 0) {
    // Any of the usual line ends ends the line: "\n", "\r\n" or a lone "\r".
    const auto end = content.find_first_of("\r\n", scanned);
    if (end != std::string::npos) {
      const bool crlf = content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n';
      return content.substr(0, end + (crlf ? 2 : 1));
    }
    scanned = content.size();
  }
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
