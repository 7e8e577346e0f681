// Loading the image reschedule's modules from the build's module folder, and what a missing or
// incomplete image_refetch does to the modules above it.
#include "vod/refetch/refetch_runner.h"

#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/threads.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace zorvex::vod {
namespace {

using modules::Module;

void use_build_modules() { modules::set_module_dir(ZORVEX_TEST_MODULE_DIR); }

TEST(RefetchModules, LoadingExposesTheClassesAndRunsNothing) {
  testing::TempRoot empty_root(true);  // no configuration: loading must not read it
  // Clears handlers left from before, so the has_handlers check below speaks for the loading
  // alone.
  logging::reset_for_tests();
  use_build_modules();

  // The runner's module sits on top: it needs the other two, as the tests below show, so loading
  // it first covers the whole set. The classes are taken but not called, so no object is built.
  auto runner = modules::load(kRefetchRunnerModule);

  EXPECT_NO_THROW(runner->take<RefetchRunnerClass>("RefetchRunner"));
  auto image_refetch = modules::load(kImageRefetchModule);
  EXPECT_NO_THROW(image_refetch->take<EnvClass>("Env"));
  EXPECT_NO_THROW(image_refetch->take<VodClientAPIClass>("VodClientAPI"));
  EXPECT_NO_THROW(image_refetch->take<ImageRefetchClass>("ImageRefetch"));
  EXPECT_NO_THROW(modules::load(kArtworkGapQueryModule)->take<ArtworkGapQueryClass>("ArtworkGapQuery"));
  EXPECT_FALSE(logging::root().has_handlers());
  EXPECT_EQ(threads::ordinary_running(), 0u);
}

// Needs a process where `path` has not been loaded yet, for the last check demands that a failed
// load leaves no module behind under that name.
void expect_import_error_naming(const char* path, const std::string& name) {
  try {
    modules::load(path);
    ADD_FAILURE() << path << " loaded";
  } catch (const ImportError& error) {
    EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
  }
  EXPECT_FALSE(modules::is_loaded(path));
}

// image_refetch served in process, exposing only `names` of its real classes.
void serve_image_refetch_with(std::vector<std::string> names) {
  use_build_modules();
  // `names` is captured by value because the callback runs when the module is loaded, after this
  // function has returned. The exposed classes wrap the real factories, so a module above that
  // finds the names it needs can load as usual.
  modules::add_in_process(kImageRefetchModule, [names](Module& module) {
    if (std::count(names.begin(), names.end(), "Env")) module.expose<EnvClass>("Env", EnvClass(&make_env));
    if (std::count(names.begin(), names.end(), "ImageRefetch")) {
      module.expose<ImageRefetchClass>("ImageRefetch", ImageRefetchClass(&make_image_refetch));
    }
    if (std::count(names.begin(), names.end(), "VodClientAPI")) {
      module.expose<VodClientAPIClass>("VodClientAPI", VodClientAPIClass(&make_vod_client_api));
    }
  });
}

TEST(RefetchModules, WithoutVodClientAPINeitherModuleAboveLoads) {
  serve_image_refetch_with({"Env", "ImageRefetch"});
  expect_import_error_naming(kArtworkGapQueryModule, "VodClientAPI");
  expect_import_error_naming(kRefetchRunnerModule, "VodClientAPI");
}

TEST(RefetchModules, WithoutImageRefetchTheRunnerDoesNotLoad) {
  serve_image_refetch_with({"Env", "VodClientAPI"});
  // ArtworkGapQuery's module does without ImageRefetch, so the failure after it comes from the
  // runner's own need of that class.
  EXPECT_NO_THROW(modules::load(kArtworkGapQueryModule));
  expect_import_error_naming(kRefetchRunnerModule, "ImageRefetch");
}

TEST(RefetchModules, WithoutTheImageRefetchFileNeitherModuleAboveLoads) {
  // A module folder holding the two modules above image_refetch, but not image_refetch itself.
  testing::TempRoot folder;
  folder.mkdir("zorvex/vod");
  for (const char* name : {"artwork_gap_query.so", "refetch_runner.so"}) {
    // The links keep the zorvex/vod layout of the build's folder, so the two files are found as
    // they are there and the gap is image_refetch.
    std::filesystem::create_symlink(std::string(ZORVEX_TEST_MODULE_DIR) + "/zorvex/vod/" + name,
                                    folder.at(std::string("zorvex/vod/") + name));
  }
  modules::set_module_dir(folder.path());
  expect_import_error_naming(kRefetchRunnerModule, kImageRefetchModule);
  // The failure reaches up the chain: the module between the runner and image_refetch must not
  // stay loaded either.
  EXPECT_FALSE(modules::is_loaded(kArtworkGapQueryModule));
  EXPECT_FALSE(modules::is_loaded(kImageRefetchModule));
}

}  // namespace
}  // namespace zorvex::vod
