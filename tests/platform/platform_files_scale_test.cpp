// A configuration file as large as allowed. The test's time-out, far above the time the read takes,
// catches a read that is not linear in the number of keys.
#include "platform/files.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvex::files {
namespace {

// The n-th of the shortest distinct keys: "0", "1", ..., "z", "10", ...
std::string short_key(std::size_t n) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string key;
  do {
    key.insert(key.begin(), kDigits[n % 36]);
    n /= 36;
  } while (n > 0);
  return key;
}

TEST(ReadYamlScaleTest, AMappingOfManyKeysAsLargeAsAllowed) {
  constexpr std::size_t kCap = 1 << 20;
  const std::string last = short_key(0) + ": last\n";  // the first key again
  std::string yaml;
  std::size_t keys = 0;
  for (;; ++keys) {
    const std::string line = short_key(keys) + ":\n";
    if (yaml.size() + line.size() + last.size() + 2 > kCap) break;
    yaml += line;
  }
  yaml += last;
  yaml += "#" + std::string(kCap - yaml.size() - 2, '-') + "\n";
  ASSERT_EQ(yaml.size(), kCap);
  ASSERT_GT(keys, 150000u);

  zorvex::testing::TempRoot dir;
  const Json conf = read_yaml(dir.write("varnel.yml", yaml));
  ASSERT_EQ(conf.size(), keys);
  // The later value of a key replaces the first in its place.
  EXPECT_EQ(conf.begin().key(), short_key(0));
  EXPECT_EQ(conf.begin().value(), "last");
  EXPECT_EQ((--conf.end()).key(), short_key(keys - 1));
  EXPECT_TRUE((--conf.end()).value().is_null());
}

}  // namespace
}  // namespace zorvex::files
