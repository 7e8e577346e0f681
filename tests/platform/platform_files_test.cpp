/*
 * Runs the file, path and host helpers against real files and the running system. Most tests write
 * content below a temporary folder, pass the resulting path to a reader and compare the returned
 * value or the thrown error. Content that cannot be accepted as YAML is expected as a ParseError,
 * while a path that cannot be read, or a first line that is too long, is expected as an OsError;
 * both must name the path. The root folder used by fixed_path is state shared by the whole
 * process, so the test that changes it also puts it back.
 */
#include "platform/files.h"

#include "platform/errors.h"
#include "tests/support/temp_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace zorvex::files {
namespace {

using ::testing::HasSubstr;
using zorvex::testing::TempRoot;

// `yaml` as the configuration file is a ParseError whose text names the file.
void expect_parse_error_naming_the_file(TempRoot& dir, const std::string& yaml) {
  const std::string path = dir.write("varnel.yml", yaml);
  try {
    // Only a ParseError is caught, so any other exception leaves this helper and ends the calling
    // test with its remaining cases unrun.
    read_yaml(path);
    ADD_FAILURE() << "no error";
  } catch (const ParseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'" + path + "'"));
  }
}

TEST(ReadYamlTest, ConvertsDocuments) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string json;  // compared as dump(), so key order counts
  };
  // Plain scalars get a type by their spelling, while quoted and block ones stay texts.
  // 18446744073709551615 is the largest unsigned 64-bit value and stays a number;
  // 99999999999999999999 is past it and becomes a text. An anchored key keeps its type when used
  // as a value: "&y 7: 1" makes the key "7", "*y : 2" sets that same key to 2, and "c: *y" gives
  // the number 7.
  const Case cases[] = {
      {"mapping order kept", "origin: a\nzeta: 1\nalpha: 2\n", R"({"origin":"a","zeta":1,"alpha":2})"},
      {"origin as number", "origin: 42\n", R"({"origin":42})"},
      {"origin as list", "origin: [cdn1, 7]\n", R"({"origin":["cdn1",7]})"},
      {"origin as text", "origin: http://10.0.0.1:80\n", R"({"origin":"http://10.0.0.1:80"})"},
      {"quoted stay texts", "a: '42'\nb: \"true\"\nc: 'null'\nd: ''\ne: |\n  7\n",
       R"({"a":"42","b":"true","c":"null","d":"","e":"7\n"})"},
      {"plain booleans", "a: true\nb: False\nc: yes\nd: NO\ne: on\nf: Off\ng: y\n",
       R"({"a":true,"b":false,"c":true,"d":false,"e":true,"f":false,"g":"y"})"},
      {"plain nulls", "a: ~\nb: null\nc: NULL\nd:\ne: nil\n", R"({"a":null,"b":null,"c":null,"d":null,"e":"nil"})"},
      {"integers", "a: -12\nb: +3\nc: 0x1F\nd: 0o17\ne: 18446744073709551615\nf: 99999999999999999999\n",
       R"({"a":-12,"b":3,"c":31,"d":15,"e":18446744073709551615,"f":"99999999999999999999"})"},
      {"floats", "a: 1.5\nb: -.5\nc: 1e3\nd: 2.\n", R"({"a":1.5,"b":-0.5,"c":1000.0,"d":2.0})"},
      {"explicit tags", "a: !!str 3\nb: !!int 3\nc: !custom 3\n", R"({"a":"3","b":3,"c":"3"})"},
      {"nested", "a:\n  - b: 1\n    c: [x, {d: 2}]\n", R"({"a":[{"b":1,"c":["x",{"d":2}]}]})"},
      {"later duplicate wins in place", "a: 1\nb: 2\na: 3\n", R"({"a":3,"b":2})"},
      {"top-level list", "- 1\n- two\n", R"([1,"two"])"},
      {"empty file", "", "null"},
      {"empty document", "---\n", "null"},
      {"comment only", "# nothing\n", "null"},
      {"keys keep their text", "1: a\ntrue: b\n~: c\n'q': d\n[x, 2]: e\n",
       R"({"1":"a","true":"b","None":"c","q":"d","['x', 2]":"e"})"},
      {"aliases repeat the anchored value", "a: &x [1, {k: yes}]\nb: *x\n&y 7: 1\n*y : 2\nc: *y\n",
       R"({"a":[1,{"k":true}],"b":[1,{"k":true}],"7":2,"c":7})"},
      {"tagged null and texts", "a: !!null\nb: !!str\nc: !!str ~\nd: !<tag:yaml.org,2002:int> 5\n",
       R"({"a":null,"b":"","c":"~","d":5})"},
      {"a quoted text over lines", "origin: 'http://a\n  b'\n", R"({"origin":"http://a b"})"},
      {"directive and document end", "%YAML 1.1\n---\na: 1\n...\n", R"({"a":1})"},
  };
  TempRoot dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_yaml(dir.write("varnel.yml", c.yaml)).dump(), c.json);
  }
}

TEST(ReadYamlTest, InfinityAndNotANumber) {
  TempRoot dir;
  // JSON has no notation for infinity or NaN, so these are read back as doubles instead of being
  // compared through dump().
  const Json conf = read_yaml(dir.write("varnel.yml", "a: .inf\nb: -.Inf\nc: .NaN\n"));
  EXPECT_EQ(conf["a"].get<double>(), INFINITY);
  EXPECT_EQ(conf["b"].get<double>(), -INFINITY);
  EXPECT_TRUE(std::isnan(conf["c"].get<double>()));
  // Past a double's range a float overflows to infinity and underflows to zero.
  const Json far = read_yaml(dir.write("far.yml", "a: 1e400\nb: -1.5e999\nc: 1e-400\nd: -1e-400\n"));
  EXPECT_EQ(far["a"].get<double>(), INFINITY);
  EXPECT_EQ(far["b"].get<double>(), -INFINITY);
  EXPECT_EQ(far["c"].get<double>(), 0.0);
  // Negative zero compares equal to 0.0, so only the sign bit shows that the minus survived the
  // underflow.
  EXPECT_TRUE(far["d"].is_number_float() && std::signbit(far["d"].get<double>()));
}

TEST(ReadYamlTest, ErrorsNameTheFile) {
  TempRoot dir;
  struct Case {
    const char* name;
    std::string yaml;
  };
  // A second "---" opens another document even when nothing follows it, so that case is rejected
  // just like two filled documents.
  const Case cases[] = {
      {"unclosed flow", "origin: [a, b\n"},
      {"bad indentation", "a:\n  b: 1\n c: 2\n"},
      {"two documents", "a: 1\n---\nb: 2\n"},
      {"an empty second document", "---\na: 1\n---\n"},
      {"a mapping line without a colon", "origin: a\njunk\n"},
      {"a nested line without a colon", "a:\n  b: 1\n  junk\n"},
      {"an alias to no anchor", "a: *nope\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_parse_error_naming_the_file(dir, c.yaml);
  }
}

// Lists l0..l<levels>, each of ten aliases to the one before: l<k> stands for 10^(k+1) leaves.
std::string nested_aliases(int levels) {
  std::string yaml = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int k = 1; k <= levels; ++k) {
    const std::string prev = "*l" + std::to_string(k - 1);
    // For k = 1 this starts the line "l1: &l1 [*l0"; the inner loop counts from 1 because the
    // first alias is already written.
    yaml += "l" + std::to_string(k) + ": &l" + std::to_string(k) + " [" + prev;
    for (int i = 1; i < 10; ++i) yaml += ", " + prev;
    yaml += "]\n";
  }
  return yaml;
}

TEST(ReadYamlTest, AliasesExpandWithinABudget) {
  TempRoot dir;
  // About 120 thousand nodes through aliases: read in full.
  const Json conf = read_yaml(dir.write("varnel.yml", nested_aliases(4)));
  const std::string last = conf["l4"].dump();
  // The dumped value of l4 holds nothing but brackets, commas, quotes and the leaves, so counting
  // the letter gives the number of leaves, 10^5.
  EXPECT_EQ(std::count(last.begin(), last.end(), 'x'), 100000);
}

TEST(ReadYamlTest, BoundlessInputIsAParseError) {
  TempRoot dir;
  // Opening and closing brackets together take about 400 KB, below the size cap of 1048576 bytes,
  // so it is the depth and not the file size that has to be caught.
  const std::string deep(200000, '[');
  std::string anchored;  // each anchor keeps its own copy of all below it
  // Twenty nested anchors above 100001 leaves come to about two million copied nodes, though the
  // text is only some 300 KB and contains no alias.
  for (int k = 0; k < 20; ++k) anchored += "&a" + std::to_string(k) + " [";
  for (int i = 0; i < 100000; ++i) anchored += "x, ";
  anchored += "x" + std::string(20, ']') + "\n";
  struct Case {
    const char* name;
    std::string yaml;
  };
  const Case cases[] = {
      {"aliases just past the budget", nested_aliases(5)},
      {"a billion nodes from a few hundred bytes", nested_aliases(8)},
      {"anchors at every level of a large nest", anchored},
      {"a key nested deeper than the limit", "? " + deep + std::string(deep.size(), ']') + "\n: 1\n"},
      {"a value nested deeper than the limit", "a: " + deep + std::string(deep.size(), ']') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_parse_error_naming_the_file(dir, c.yaml);
  }
}

TEST(ReadYamlTest, AFileOverTheSizeCapIsAParseError) {
  TempRoot dir;
  std::string yaml = "origin: x\n#";
  // Pads to exactly 1048577 bytes, one past the cap. The padding belongs to a YAML comment, so the
  // size is the only reason to refuse the file.
  yaml += std::string((1 << 20) + 1 - yaml.size(), '-');
  const std::string path = dir.write("varnel.yml", yaml);
  try {
    read_yaml(path);
    FAIL() << "no error";
  } catch (const ParseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'" + path + "'"));
    EXPECT_THAT(e.what(), HasSubstr("1048577 bytes"));
  }
}

TEST(ReadYamlTest, MissingFileIsAnOsError) {
  TempRoot dir;
  const std::string path = dir.at("usr/local/etc/vod/varnel.yml");
  try {
    read_yaml(path);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.path(), path);
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: cannot open '" + path + "'");
  }
}

TEST(ReadFirstLineTest, ReadsUpToTheFirstLineEnd) {
  const std::string long_line(10000, 'x');
  struct Case {
    const char* name;
    std::string content;
    std::string first;
  };
  // The line end is part of the result and nothing is trimmed. A carriage return ends the line by
  // itself, but takes a directly following line feed with it. With 4095 letters the carriage
  // return is byte 4096 and the line feed opens the next 4096-byte block, so a reader must look
  // past its buffer before deciding; 8191 letters do the same at 8192.
  const Case cases[] = {
      {"several lines", "  abc-123 \t\nsecond\n", "  abc-123 \t\n"},
      {"no line end", "abc", "abc"},
      {"empty", "", ""},
      {"only a line end", "\n\nx", "\n"},
      {"carriage return kept", "id\r\nnext", "id\r\n"},
      {"a lone carriage return ends the line", "id\rnext\n", "id\r"},
      {"longer than one read", long_line + "\nrest", long_line + "\n"},
      {"long without line end", long_line, long_line},
      {"crlf split between reads", std::string(4095, 'x') + "\r\nnext", std::string(4095, 'x') + "\r\n"},
      {"crlf split between longer reads", std::string(8191, 'x') + "\r\nnext",
       std::string(8191, 'x') + "\r\n"},
  };
  TempRoot dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_first_line(dir.write("node.uuid", c.content)), c.first);
  }
  // A missing file is an error, unlike an empty one, which gives an empty string.
  EXPECT_THROW(read_first_line(dir.at("absent")), OsError);
}

TEST(ReadFirstLineTest, AFirstLineOver64KiBIsAnOsError) {
  constexpr std::size_t kCap = 64 * 1024;  // the line end included
  // 65535 letters, which leaves room for one more byte: a line end or a last letter both make
  // 65536 and are accepted.
  const std::string at_cap(kCap - 1, 'x');
  TempRoot dir;
  EXPECT_EQ(read_first_line(dir.write("node.uuid", at_cap + "\nrest")), at_cap + "\n");
  EXPECT_EQ(read_first_line(dir.write("node.uuid", at_cap + "x")), at_cap + "x");

  struct Case {
    const char* name;
    std::string content;
  };
  // The first three cases are over by a single byte. In the crlf case the carriage return is byte
  // 65536 and still fits, but the line feed belonging to it is byte 65537.
  const Case cases[] = {
      {"line end past the cap", at_cap + "x\n"},
      {"crlf past the cap", at_cap + "\r\n"},
      {"no line end", at_cap + "xx"},
      {"far longer", std::string(10 * kCap, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("node.uuid", c.content);
    try {
      read_first_line(path);
      // FAIL() would return from the test body here; ADD_FAILURE() records the failure and lets
      // the other cases run.
      ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(e.error_number(), EFBIG);
      EXPECT_EQ(e.path(), path);
    }
  }
}

// Neither call may block on a FIFO with no writer or read a device without end.
TEST(ReadFilesTest, WhatIsNotARegularFileIsAnOsError) {
  TempRoot dir;
  const std::string fifo = dir.at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = dir.at("zero");
  ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
  const std::string folder = dir.mkdir("folder");

  for (const std::string& path : {fifo, device, folder}) {
    SCOPED_TRACE(path);
    // The first pass calls read_yaml and the second read_first_line, so both must refuse each kind
    // of path.
    for (int call = 0; call < 2; ++call) {
      try {
        if (call == 0) read_yaml(path);
        else read_first_line(path);
        ADD_FAILURE() << "no error";
      } catch (const OsError& e) {
        EXPECT_EQ(e.path(), path);
        EXPECT_THAT(e.what(), HasSubstr("'" + path + "'"));
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
}

TEST(TrimTest, RemovesSurroundingWhiteSpace) {
  // Vertical tab and form feed count as white space too, and white space between letters stays.
  const std::pair<std::string, std::string> cases[] = {
      {"  abc \t\r\n", "abc"}, {"a b", "a b"}, {" \t\n", ""}, {"", ""}, {"\vx\f", "x"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(trim(in), out);
  }
}

TEST(FixedPathTest, ResolvesUnderTheRootFolder) {
  EXPECT_EQ(fixed_path("/etc/zorvex/node.uuid"), "/etc/zorvex/node.uuid");
  {
    // Passing true makes this folder the root for as long as the object lives; after the block the
    // root is "/" again.
    TempRoot dir(true);
    EXPECT_EQ(root(), dir.path());
    EXPECT_EQ(fixed_path("/etc/zorvex/node.uuid"), dir.path() + "/etc/zorvex/node.uuid");
    dir.write("/etc/zorvex/node.uuid", "id\n");
    EXPECT_EQ(read_first_line(fixed_path("/etc/zorvex/node.uuid")), "id\n");
  }
  EXPECT_EQ(root(), "/");
  // The trailing slash must not be doubled when an absolute path is appended.
  set_root("/tmp/x/");
  EXPECT_EQ(fixed_path("/var/www/vod"), "/tmp/x/var/www/vod");
  // The root outlives this test, so without this reset later tests in the same process would
  // resolve paths under /tmp/x.
  set_root("/");
}

TEST(HostQueriesTest, StatvfsOfRootAndOfAMissingPath) {
  const FsStats st = statvfs("/");
  EXPECT_GT(st.fragment_size, 0u);
  // Free blocks include those reserved for privileged users, so they can exceed the available ones
  // but not fall below them.
  EXPECT_GE(st.blocks_free, st.blocks_available);

  TempRoot dir;
  try {
    statvfs(dir.at("var/www/vod"));
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_THAT(e.what(), HasSubstr("'" + dir.at("var/www/vod") + "'"));
  }
}

TEST(HostQueriesTest, LstatSeesTheLinkStatFollowsIt) {
  TempRoot dir;
  const std::string target = dir.mkdir("store");
  const std::string link = dir.at("vod");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  const auto of_link = lstat(link);
  const auto through_link = stat(link);
  const auto of_target = lstat(target);
  // The results are dereferenced below, so the test has to stop here if one of them is empty.
  ASSERT_TRUE(of_link && through_link && of_target);
  EXPECT_TRUE(of_link->is_symlink);
  EXPECT_FALSE(through_link->is_symlink);
  // An inode number is unique only within its device, so both must match to show that it is the
  // same folder.
  EXPECT_EQ(through_link->inode, of_target->inode);
  EXPECT_EQ(through_link->device, of_target->device);
  EXPECT_NE(of_link->inode, of_target->inode);

  // An absent path gives an empty result here, whereas statvfs throws an OsError for one.
  EXPECT_FALSE(lstat(dir.at("absent")));
  EXPECT_FALSE(stat(dir.at("absent")));
}

TEST(HostQueriesTest, NodeNameIsTheHostName) {
  char name[256] = {};
  // One byte less than the buffer is offered, so the last byte stays zero and the name is
  // terminated even if it was cut.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(node_name(), name);
}

}  // namespace
}  // namespace zorvex::files
