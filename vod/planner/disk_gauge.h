// Host storage gauge: free GiB on the root file system and on the VOD storage, and whether the
// VOD storage is a volume of its own. Stateless; any thread may call it.
#pragma once

#include "platform/files.h"
#include "platform/module.h"

#include <memory>
#include <string>

namespace zorvex::vod {

inline constexpr const char* kDiskGaugeModule = "zorvex.vod.disk_gauge";

class DiskGauge {
 public:
  virtual ~DiskGauge() = default;
  // GiB an unprivileged process can still use on the file system holding "/".
  virtual double get_root_free_space() = 0;
  // The same for "/var/www/vod"; an OsError when it cannot be examined.
  virtual double get_vod_storage_free_space() = 0;
  // Whether "/var/www/vod" is a mount point; false whenever it cannot be examined.
  virtual bool is_vod_volume_mounted() = 0;
};

using DiskGaugeClass = modules::Factory<DiskGauge>;

std::shared_ptr<DiskGauge> make_disk_gauge();

// The bytes an unprivileged process may use (f_bavail * f_frsize), in GiB of 1073741824 bytes.
double available_gib(const files::FsStats& stats);
// available_gib of the file system holding `path` (a final link followed); OsError on failure.
double free_space_gib(const std::string& path);
// Whether `path` is the root of a file system: not a link, and on another device than its
// parent, or the very root of the tree.
bool is_mount_point(const std::string& path);

}  // namespace zorvex::vod
