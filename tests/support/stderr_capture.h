// Captures what the process writes to file descriptor 2 (standard error) while alive, through a
// temporary file, so the real handlers' writes are what the test reads.
#pragma once

#include <string>
#include <vector>

namespace zorvex::testing {

class StderrCapture {
 public:
  StderrCapture();   // starts capturing
  ~StderrCapture();  // restores standard error
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything captured so far.
  std::string text() const;
  // The captured text split into lines (no line ends).
  std::vector<std::string> lines() const;
  // Stops capturing early; text() still answers.
  void stop();

 private:
  int saved_fd_ = -1;
  std::string file_;
  mutable std::string final_text_;
  bool stopped_ = false;
};

}  // namespace zorvex::testing
