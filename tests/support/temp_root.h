// A temporary folder for one test, removed with everything in it when the object goes. Can stand
// as the fixed-path root (files::set_root) for the life of the object.
#pragma once

#include <string>

namespace zorvex::testing {

class TempRoot {
 public:
  // `as_fixed_root`: make this folder the root of the system's fixed paths until destruction.
  explicit TempRoot(bool as_fixed_root = false);
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `relative` ("etc/zorvex/node.uuid" or "/etc/zorvex/node.uuid").
  std::string at(const std::string& relative) const;
  // Writes `content` to `relative`, creating parent folders.
  std::string write(const std::string& relative, const std::string& content) const;
  std::string mkdir(const std::string& relative) const;

 private:
  std::string path_;
  bool as_fixed_root_;
};

}  // namespace zorvex::testing
