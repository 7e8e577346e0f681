// File-system and host queries, and the fixed-path seam: the system's fixed paths resolve under a
// root folder that is "/" in production. Safe from any thread.
#pragma once

#include "platform/values.h"

#include <optional>
#include <string>

namespace zorvex::files {

// `absolute` (a fixed path such as "/etc/zorvex/node.uuid") under the root folder.
std::string fixed_path(const std::string& absolute);
// The root folder: "/" unless a test or the host's --root set another.
std::string root();
void set_root(const std::string& dir);

// The whole file parsed as one YAML document (null when it holds none). OsError when it cannot be
// opened or read or is not a regular file; ParseError when it is not YAML, holds more than one
// document, is larger than 1 MiB, nests deeper than 512 levels or repeats more than a million nodes
// through aliases. Plain scalars resolve to null, booleans, integers and floats; quoted ones stay
// texts.
Json read_yaml(const std::string& path);

// The first line of a text file, up to and including the first line end (the whole content
// when there is none). OsError when it cannot be opened or read, is not a regular file, or its
// first line is longer than 64 KiB (error number EFBIG).
std::string read_first_line(const std::string& path);

// Without leading and trailing blanks, tabs and line ends.
std::string trim(const std::string& text);

// The node's network name (POSIX uname node name).
std::string node_name();

struct FsStats {
  unsigned long long blocks_available;  // f_bavail: blocks an unprivileged process may use
  unsigned long long fragment_size;     // f_frsize
  unsigned long long blocks_free;       // f_bfree, reserved blocks included
};
// statvfs of the file system holding `path` (a final link followed); OsError on failure.
FsStats statvfs(const std::string& path);

struct FileId {
  unsigned long long device;
  unsigned long long inode;
  bool is_symlink;
};
// lstat (the final link not followed) and stat; nullopt when the call fails.
std::optional<FileId> lstat(const std::string& path);
std::optional<FileId> stat(const std::string& path);

}  // namespace zorvex::files
