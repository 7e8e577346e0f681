// The storage gauge on real paths (the root, temp folders, links, a missing path) and its
// free-space arithmetic.
#include "tests/support/temp_root.h"
#include "vod/planner/disk_gauge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zorvex::vod {
namespace {

namespace fs = std::filesystem;
using zorvex::testing::TempRoot;

// Tests the conversion of block counts to GiB of 2^30 bytes on made-up figures, then the mount
// test and the free space on paths of the running machine. The last test drives the gauge object,
// whose fixed paths lie under a temporary root, through three states of the storage folder:
// missing, an ordinary folder and a link. Figures read at two moments are compared with a
// tolerance of 0.5 GiB, as the disk is in use meanwhile.
constexpr unsigned long long kGib = 1ULL << 30;

TEST(DiskGauge, AvailableGibCountsOnlyUnprivilegedBlocks) {
  struct Case {
    const char* name;
    files::FsStats stats;
    double expected;
  };
  // The figures are available blocks, block size and free blocks. In the first row 262144 blocks
  // of 4096 bytes make 2^30 bytes, so 1.0; the third has 1000 free blocks but none available, so
  // 0.0.
  const Case cases[] = {
      {"exactly one GiB", {kGib / 4096, 4096, kGib / 4096}, 1.0},
      {"one and a half GiB", {3 * kGib / 2 / 4096, 4096, 0}, 1.5},
      {"nothing available, reserved blocks free", {0, 4096, 1000}, 0.0},
      {"one byte less than five GiB", {5 * kGib - 1, 1, 5 * kGib}, static_cast<double>(5 * kGib - 1) / kGib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(available_gib(c.stats), c.expected);
  }
  // One byte short of 5 GiB must not round up to 5.0. A double holds the byte count exactly, and
  // dividing by a power of two keeps it so.
  EXPECT_LT(available_gib({5 * kGib - 1, 1, 0}), 5.0);
}

TEST(DiskGauge, FreeSpaceOfRealPaths) {
  TempRoot tmp;
  const auto stats = files::statvfs(tmp.path());
  // Free blocks include those reserved for the superuser, so the available ones cannot exceed
  // them.
  EXPECT_LE(stats.blocks_available, stats.blocks_free);
  // Other tests write to the same file system meanwhile: allow a little drift.
  EXPECT_NEAR(free_space_gib(tmp.path()), available_gib(stats), 0.5);
  EXPECT_THROW(free_space_gib(tmp.at("missing")), OsError);
}

// A mount point other than "/" as the kernel lists it, or "" when there is none to test.
std::string some_other_mount_point() {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    // The mount point is the fifth field of a line; the four before it are read to get past them.
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    std::error_code ec;
    // The kernel writes a space in a mount point as \040, so a name with a backslash is not usable
    // as a path and is passed over. The error code keeps an unreadable path from throwing.
    if (point != "/" && point.find('\\') == std::string::npos && fs::is_directory(point, ec) &&
        !fs::is_symlink(point, ec)) {
      return point;
    }
  }
  return "";
}

TEST(DiskGauge, MountTestOnRealPaths) {
  TempRoot tmp;
  const std::string dir = tmp.mkdir("dir");
  const std::string file = tmp.write("file", "x");
  // The link leads to a mount point but lies in the temp folder, and the test below expects the
  // link itself to be judged.
  fs::create_directory_symlink("/", tmp.at("link-to-root"));
  struct Case {
    const char* name;
    std::string path;
    bool mounted;
  };
  std::vector<Case> cases = {
      {"the root of the tree", "/", true},
      {"a temp folder", dir, false},
      {"a link to a mount point", tmp.at("link-to-root"), false},
      {"a missing path", tmp.at("missing"), false},
      {"below a plain file", file + "/below", false},
  };
  // A machine or container may offer no second mount point, and then the row is left out.
  if (std::string other = some_other_mount_point(); !other.empty()) {
    cases.push_back({"another file system's mount point", other, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.path);
    EXPECT_EQ(is_mount_point(c.path), c.mounted);
  }
}

TEST(DiskGauge, ReadsTheFixedPathsUnderTheRoot) {
  TempRoot root(true);
  auto gauge = make_disk_gauge();
  {
    SCOPED_TRACE("no VOD storage");
    EXPECT_FALSE(gauge->is_vod_volume_mounted());
    EXPECT_THROW(gauge->get_vod_storage_free_space(), OsError);
    // The root's space can still be read while the storage folder is missing.
    EXPECT_GE(gauge->get_root_free_space(), 0.0);
  }
  {
    SCOPED_TRACE("an ordinary folder on the root's file system");
    root.mkdir("var/www/vod");
    EXPECT_FALSE(gauge->is_vod_volume_mounted());
    EXPECT_NEAR(gauge->get_vod_storage_free_space(), gauge->get_root_free_space(), 0.5);
  }
  {
    SCOPED_TRACE("a link to the tree's root is no volume, but its space is the link's target's");
    // The folder has to go first, since a link cannot be created under a name in use.
    fs::remove(root.at("var/www/vod"));
    fs::create_directory_symlink("/", root.at("var/www/vod"));
    EXPECT_FALSE(gauge->is_vod_volume_mounted());
    // Measuring space follows the link, while the mount test one line up does not.
    EXPECT_NEAR(gauge->get_vod_storage_free_space(), free_space_gib("/"), 0.5);
  }
}

}  // namespace
}  // namespace zorvex::vod
