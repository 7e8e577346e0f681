#include "vod/planner/disk_gauge.h"

#include <climits>
#include <cstdlib>

namespace zorvex::vod {

namespace {

constexpr double kBytesPerGib = 1073741824.0;

class DiskGaugeImpl : public DiskGauge {
 public:
  // Resolved on every call: the fixed-path root is a test seam that may change between calls.
  double get_root_free_space() override { return free_space_gib(files::fixed_path("/")); }
  double get_vod_storage_free_space() override { return free_space_gib(files::fixed_path("/var/www/vod")); }
  bool is_vod_volume_mounted() override { return is_mount_point(files::fixed_path("/var/www/vod")); }
};

}  // namespace

std::shared_ptr<DiskGauge> make_disk_gauge() { return std::make_shared<DiskGaugeImpl>(); }

double available_gib(const files::FsStats& stats) {
  return static_cast<double>(stats.blocks_available * stats.fragment_size) / kBytesPerGib;
}

double free_space_gib(const std::string& path) { return available_gib(files::statvfs(path)); }

bool is_mount_point(const std::string& path) {
  auto self = files::lstat(path);
  if (!self || self->is_symlink) return false;
  // The parent as the kernel reaches it: every link on the way resolved.
  char parent_path[PATH_MAX];
  if (::realpath((path + "/..").c_str(), parent_path) == nullptr) return false;
  auto parent = files::lstat(parent_path);
  if (!parent) return false;
  return self->device != parent->device || self->inode == parent->inode;
}

}  // namespace zorvex::vod
