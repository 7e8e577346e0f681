// The module host against real module files (the fixtures) and in-process modules.
#include "platform/errors.h"
#include "platform/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zorvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Note = std::function<void(const std::string&)>;

// Fixture whose recorder module lets loaded modules report their progress, so that the order of
// notes_ is the order in which initialisers ran. The recorder's function captures the fixture,
// hence it may only be called while the test object lives.
class ModuleHost : public ::testing::Test {
 protected:
  void SetUp() override {
    modules::set_module_dir(ZORVEX_TEST_FIXTURE_DIR);
    // Registered in process before a test loads anything, so a fixture module that imports the
    // recorder finds it without a file. The function is exposed under the exact type Note, because
    // a lookup with a different type is an error.
    modules::add_in_process("zorvex.vod.fx_recorder", [this](modules::Module& m) {
      m.expose<Note>("note", [this](const std::string& what) {
        std::lock_guard lock(mutex_);
        notes_.push_back(what);
      });
    });
  }
  // Returns a copy taken under the lock, so that the comparison does not run on a vector still
  // being appended to.
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  // Turns a thrown exception into "kind: message", for example "ValueError: fixture failure". A
  // call that does not throw gives "no error", which then shows up as a plain mismatch. Types
  // outside std::exception pass through and fail the test.
  template <class F>
  std::string error_of(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return error_kind(e) + ": " + e.what();
    }
    return "no error";
  }

  std::mutex mutex_;
  std::vector<std::string> notes_;
};

TEST_F(ModuleHost, LoadsDepthFirstAndInitialisesEachModuleOnce) {
  auto top = modules::load("zorvex.vod.fx_top");
  // Each import runs in the middle of its importer's initialiser, so the leaf is noted before mid
  // and top can end.
  EXPECT_THAT(notes(), ElementsAre("top begins", "mid begins", "leaf", "mid ends", "top ends"));
  EXPECT_EQ(modules::load("zorvex.vod.fx_top"), top);
  EXPECT_EQ(modules::take<int>("zorvex.vod.fx_mid", "VALUE"), 43);
  // Still five notes: neither the second load of fx_top nor the take from fx_mid ran an
  // initialiser again.
  EXPECT_EQ(notes().size(), 5u);
  EXPECT_EQ(modules::take<std::function<int(int)>>("zorvex.vod.fx_leaf", "twice")(21), 42);
}

TEST_F(ModuleHost, FailedInitialisationIsNotRegisteredAndRunsAgainOnTheNextLoad) {
  std::string first = error_of([] { modules::load("zorvex.vod.fx_needs_fail"); });
  EXPECT_THAT(first, HasSubstr("ValueError: fixture failure"));
  // The failure passes through both initialisers, so the importer must stay unregistered along
  // with the module that failed.
  EXPECT_FALSE(modules::is_loaded("zorvex.vod.fx_fail"));
  EXPECT_FALSE(modules::is_loaded("zorvex.vod.fx_needs_fail"));

  EXPECT_THAT(error_of([] { modules::load("zorvex.vod.fx_fail"); }), HasSubstr("fixture failure"));
  // One run of fx_fail came through its importer and one from the direct load, which shows that a
  // failure is not remembered.
  EXPECT_THAT(notes(), ElementsAre("needs_fail begins", "fail runs", "fail runs"));
}

TEST_F(ModuleHost, TheErrorCarriesAFrameForEveryLoaderOnTheWayUp) {
  try {
    modules::load("zorvex.vod.fx_needs_fail");
    FAIL() << "no error";
  } catch (const Error& e) {
    // Frames are added while the error travels outwards, so the innermost module comes first. The
    // printed trace turns this round and puts the outermost loader at the top.
    EXPECT_THAT(e.frames(), ElementsAre("while loading module 'zorvex.vod.fx_fail'",
                                        "while loading module 'zorvex.vod.fx_needs_fail'"));
    std::string trace = format_trace(e);
    EXPECT_LT(trace.find("fx_needs_fail'"), trace.find("fx_fail'"));
    EXPECT_THAT(trace, HasSubstr("\nValueError: fixture failure"));
  }
}

TEST_F(ModuleHost, MissingModulesAndNamesGiveErrorsThatNameThem) {
  struct Case {
    const char* name;
    std::function<void()> call;
    // Matched as a substring. A module missing deeper down is reported under its own name, not
    // under the name that was requested, and the mistyped case stops at "std::" so as not to
    // depend on how the rest of the type is spelled.
    std::string expected;
  } cases[] = {
      {"missing module", [] { modules::load("zorvex.vod.fx_nowhere"); },
       "ImportError: No module named 'zorvex.vod.fx_nowhere'"},
      {"missing module deeper down", [] { modules::load("zorvex.vod.fx_needs_missing"); },
       "ImportError: No module named 'zorvex.vod.fx_absent'"},
      {"missing name", [] { modules::take<int>("zorvex.vod.fx_leaf", "NOPE"); },
       "ImportError: cannot import name 'NOPE' from 'zorvex.vod.fx_leaf'"},
      {"mistyped name", [] { modules::load("zorvex.vod.fx_mistyped"); },
       "ImportError: cannot import name 'VALUE' from 'zorvex.vod.fx_leaf': 'VALUE' of 'zorvex.vod.fx_leaf' is int, not std::"},
      {"path that leaves the folder", [] { modules::load("zorvex.vod../../etc"); },
       "ImportError: invalid module path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(error_of(c.call), HasSubstr(c.expected));
  }
  EXPECT_FALSE(modules::is_loaded("zorvex.vod.fx_mistyped"));
}

TEST_F(ModuleHost, InProcessModulesStandInForFilesAndAttributesCanChange) {
  // Must be registered before fx_mid is loaded, because that load imports fx_leaf. fx_mid then
  // gives 7 + 1 = 8, where the leaf from the file leads to 43.
  modules::add_in_process("zorvex.vod.fx_leaf", [](modules::Module& m) { m.expose<int>("VALUE", 7); });
  EXPECT_EQ(modules::take<int>("zorvex.vod.fx_mid", "VALUE"), 8);

  auto leaf = modules::load("zorvex.vod.fx_leaf");
  // Exposing an existing name replaces its value. After removal attr reports a LookupError, while
  // a missing name asked for through take is an ImportError.
  leaf->expose<int>("VALUE", 9);
  EXPECT_EQ(leaf->attr<int>("VALUE"), 9);
  leaf->remove("VALUE");
  EXPECT_THAT(error_of([&] { leaf->attr<int>("VALUE"); }),
              HasSubstr("LookupError: module 'zorvex.vod.fx_leaf' has no attribute 'VALUE'"));
}

}  // namespace
}  // namespace zorvex
