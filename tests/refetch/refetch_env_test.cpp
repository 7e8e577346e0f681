// Env from real files under a temp root.
#include "vod/refetch/image_refetch.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace zorvex::vod {
namespace {

using testing::TempRoot;

// Both paths lack a leading slash because root.write and root.at take them relative to the temp
// root.
constexpr const char* kConfig = "usr/local/etc/vod/varnel.yml";
constexpr const char* kIdentity = "etc/zorvex/node.uuid";

// Env takes origin_host from the `origin` key, keeps the whole parsed mapping in conf, and takes
// uuid from the identity file's first line with the white space around it cut: the third case's
// padded line gives `node-3`. A blank first line gives an empty uuid and does not move on to the
// second, and an empty identity file is no error.
TEST(RefetchEnv, FillsItselfFromTheConfigurationAndIdentityFiles) {
  struct Case {
    const char* name;
    const char* config;
    const char* identity;
    Json origin_host;
    Json conf;
    const char* uuid;
  };
  const Case cases[] = {
      {"extra keys are kept in conf", "origin: cdn.zorvex.test\nregion: eu-west\nlimits:\n  gib: 20\n",
       "node-1\n", "cdn.zorvex.test",
       Json::parse(R"({"origin": "cdn.zorvex.test", "region": "eu-west", "limits": {"gib": 20}})"), "node-1"},
      {"origin as a number", "origin: 42\n", "node-2", 42, Json::parse(R"({"origin": 42})"), "node-2"},
      {"origin as a list", "origin: [a, 7]\nvod_host: elsewhere\n", " \t node-3 \t\r\nsecond line\n",
       Json::parse(R"(["a", 7])"), Json::parse(R"({"origin": ["a", 7], "vod_host": "elsewhere"})"), "node-3"},
      {"empty identity file", "origin: x\n", "", "x", Json::parse(R"({"origin": "x"})"), ""},
      {"blank first line", "origin: x\n", "\nnode-4\n", "x", Json::parse(R"({"origin": "x"})"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root(true);
    root.write(kConfig, c.config);
    root.write(kIdentity, c.identity);

    std::shared_ptr<Env> env = make_env();

    EXPECT_EQ(env->origin_host, c.origin_host);
    // Json compares numbers across kinds, so 42 equals 42.0; the type check is what would catch an
    // origin that changed its kind on the way.
    EXPECT_EQ(env->origin_host.type(), c.origin_host.type());
    EXPECT_EQ(env->conf, c.conf);
    // Holds for the list case too, whose file says `vod_host: elsewhere`: that key ends up in conf
    // and does not touch this field.
    EXPECT_EQ(env->vod_host, "localhost");
    EXPECT_EQ(env->hostname, files::node_name());
    EXPECT_EQ(env->uuid, c.uuid);
    EXPECT_EQ(env->vod_api, std::string(ZORVEX_CLOUD_API_HOST) + ":5124");
  }
}

TEST(RefetchEnv, FailsWithTheFirstErrorNamingTheFileOrKey) {
  enum class Kind { Os, Parse, Lookup };
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no file
    std::optional<std::string> identity;
    Kind kind;
    // Empty for the Parse cases, whose branch below checks the kind and no name.
    const char* names;  // the file or key the message must name
  };
  // Text that is no YAML, or too big, is a ParseError, while text that parses but offers no
  // `origin` key is a LookupError. The oversized file is 11 + 1048576 + 1 bytes, and past its
  // first line it is a single YAML comment, so nothing but its size can fail it.
  const Case cases[] = {
      // With both files absent the error must be about the configuration file: it is read first.
      {"no configuration file", std::nullopt, std::nullopt, Kind::Os, "varnel.yml"},
      {"not YAML", "origin: [unclosed\n", "node", Kind::Parse, ""},
      {"a line that is no mapping entry", "origin: x\njunk\n", "node", Kind::Parse, ""},
      {"larger than a configuration may be", "origin: x\n#" + std::string(1 << 20, '-') + "\n", "node",
       Kind::Parse, ""},
      {"empty document", "", "node", Kind::Lookup, "origin"},
      {"null document", "~\n", "node", Kind::Lookup, "origin"},
      {"a list, not a mapping", "- origin\n- x\n", "node", Kind::Lookup, "origin"},
      {"no origin key", "region: eu\n", "node", Kind::Lookup, "origin"},
      {"no identity file", "origin: x\n", std::nullopt, Kind::Os, "node.uuid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root(true);
    if (c.config) root.write(kConfig, *c.config);
    if (c.identity) root.write(kIdentity, *c.identity);
    try {
      make_env();
      ADD_FAILURE() << "no error";
    } catch (const OsError& error) {
      EXPECT_EQ(c.kind, Kind::Os) << error.what();
      EXPECT_NE(error.path().find(c.names), std::string::npos) << error.path();
    } catch (const ParseError& error) {
      EXPECT_EQ(c.kind, Kind::Parse) << error.what();
    } catch (const LookupError& error) {
      EXPECT_EQ(c.kind, Kind::Lookup) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.names), std::string::npos) << error.what();
    }
  }
}

// A FIFO with no writer must not block the construction, nor a device flood it.
TEST(RefetchEnv, RefusesFilesThatAreNotRegular) {
  struct Case {
    const char* name;
    bool config_is_fifo;  // else the identity file is the FIFO
    const char* names;
  };
  for (const Case& c : {Case{"configuration file a FIFO", true, "varnel.yml"},
                        Case{"identity file a FIFO", false, "node.uuid"}}) {
    SCOPED_TRACE(c.name);
    TempRoot root(true);
    // Both files start out valid, so the one swapped below is the sole cause of an error.
    root.write(kConfig, "origin: x\n");
    root.write(kIdentity, "node\n");
    const std::string fifo = root.at(c.config_is_fifo ? kConfig : kIdentity);
    // mkfifo and symlink fail with EEXIST on a path that is taken, so the regular file has to go
    // first.
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An open that waited for a writer would hang the test here instead of failing it.
    try {
      make_env();
      ADD_FAILURE() << "no error";
    } catch (const OsError& error) {
      EXPECT_NE(error.path().find(c.names), std::string::npos) << error.path();
    }
  }
  for (const char* file : {kConfig, kIdentity}) {
    SCOPED_TRACE(file);
    TempRoot root(true);
    root.write(kConfig, "origin: x\n");
    root.write(kIdentity, "node\n");
    const std::string link = root.at(file);
    ASSERT_EQ(::unlink(link.c_str()), 0);
    // /dev/zero has no end: a reader that went on until end of file would not come back.
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    EXPECT_THROW(make_env(), OsError);
  }
}

}  // namespace
}  // namespace zorvex::vod
