/*
 * Makes a uniquely named folder under TMPDIR, or /tmp when that is unset or empty, and resolves
 * the test's relative paths inside it. The constructor may also install the folder as the root of
 * the fixed paths; the destructor undoes that and then removes the tree.
 */
#include "tests/support/temp_root.h"

#include "platform/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace zorvex::testing {

namespace fs = std::filesystem;

namespace {

std::string temp_base() {
  const char* dir = std::getenv("TMPDIR");
  return (dir && *dir) ? dir : "/tmp";
}

}  // namespace

TempRoot::TempRoot(bool as_fixed_root) : as_fixed_root_(as_fixed_root) {
  std::string pattern = temp_base() + "/zorvex-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed under " + temp_base());
  path_ = buf.data();
  if (as_fixed_root_) files::set_root(path_);
}

TempRoot::~TempRoot() {
  // The root goes back to "/", not to one set earlier, so objects used as the fixed root must not
  // overlap. This comes first, so the root never names a removed folder.
  if (as_fixed_root_) files::set_root("/");
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempRoot::at(const std::string& relative) const {
  // Leading slashes are dropped: "/etc/a" and "etc/a" both give path_ + "/etc/a". An empty or
  // all-slash argument gives path_ + "/".
  const auto start = relative.find_first_not_of('/');
  return path_ + "/" + (start == std::string::npos ? std::string() : relative.substr(start));
}

std::string TempRoot::write(const std::string& relative, const std::string& content) const {
  const std::string full = at(relative);
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing here brings out write errors before the path is returned; a failed open is caught
  // here too.
  if (!out.flush()) throw std::runtime_error("cannot write " + full);
  return full;
}

std::string TempRoot::mkdir(const std::string& relative) const {
  const std::string full = at(relative);
  fs::create_directories(full);
  return full;
}

}  // namespace zorvex::testing
