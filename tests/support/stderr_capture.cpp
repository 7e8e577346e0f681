/*
 * Points descriptor 2 at a temporary file and reads that file back on demand. The constructor
 * keeps a duplicate of the old descriptor; while capture runs, each text() or lines() call reads
 * the file afresh. stop() stores the final text, then restores the descriptor and deletes the
 * file.
 */
#include "tests/support/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace zorvex::testing {

namespace {

std::string read_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace

StderrCapture::StderrCapture() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string((dir && *dir) ? dir : "/tmp") + "/zorvex-stderr-XXXXXX";
  // Appending keeps concurrent writers from overwriting each other's lines.
  const int fd = ::mkostemp(pattern.data(), O_APPEND | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot create a file to capture standard error");
  // mkostemp has filled in the X's in place, so pattern is now the real file name.
  file_ = pattern;
  // Text buffered before the switch must go to the old standard error, not into the capture.
  std::fflush(stderr);
  saved_fd_ = ::dup(2);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrCapture::~StderrCapture() { stop(); }

std::string StderrCapture::text() const {
  if (stopped_) return final_text_;
  std::fflush(stderr);
  return read_file(file_);
}

std::vector<std::string> StderrCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void StderrCapture::stop() {
  // The destructor calls this again after an early stop(), when saved_fd_ is already closed.
  if (stopped_) return;
  // Must come before the unlink and before stopped_ is set: text() would otherwise answer with the
  // still empty final_text_.
  final_text_ = text();
  ::dup2(saved_fd_, 2);
  ::close(saved_fd_);
  ::unlink(file_.c_str());
  stopped_ = true;
}

}  // namespace zorvex::testing
