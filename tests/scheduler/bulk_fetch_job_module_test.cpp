// The module file zorvex.vod.bulk_fetch_job: what loading it does and what it exposes.
#include "vod/scheduler/bulk_fetch_job.h"

#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/module.h"
#include "tests/scheduler/scheduler_rig.h"
#include "tests/support/fake_service.h"
#include "tests/support/stderr_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorvex::vod {
namespace {

namespace zt = zorvex::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kModule = "zorvex.vod.bulk_fetch_job";

// First: a module that loaded stays loaded for the rest of the process.
TEST(BulkFetchJobModuleTest, SettingsThatFailToLoadFailTheModule) {
  modules::set_module_dir(ZORVEX_TEST_MODULE_DIR);
  // The callback runs during the load of kModule, which takes the settings module with it; the
  // error thrown here must come out of that load as an ImportError.
  modules::add_in_process(outside::kSettingsModule, [](modules::Module&) {
    throw ImportError("No module named 'zorvex.vod.settings'");
  });
  EXPECT_THROW(modules::load(kModule), ImportError);
  EXPECT_FALSE(modules::is_loaded(kModule));
}

TEST(BulkFetchJobModuleTest, LoadingTakesTheSettingsAndRunsNothingUntilConstruction) {
  modules::set_module_dir(ZORVEX_TEST_MODULE_DIR);
  zt::FakeService service;
  service.on("GET", "/settings", zt::json_answer(200, R"({"automatic_vods_download": "yes"})"));
  // The counter is shared with the callback, and the port copied into it, because the loaded
  // settings module lasts beyond this test's locals.
  auto init_calls = std::make_shared<std::atomic<int>>(0);
  const int port = service.port();
  modules::add_in_process(outside::kSettingsModule, [port, init_calls](modules::Module& m) {
    zt::expose_settings(m, "127.0.0.1", port, init_calls);
  });
  logging::reset_for_tests();
  // Starts before the load, so the empty text at the end covers loading, construction and the
  // setting request.
  zt::StderrCapture capture;

  auto module = modules::load(kModule);
  EXPECT_TRUE(modules::is_loaded(outside::kSettingsModule));
  EXPECT_EQ(*init_calls, 0);
  EXPECT_THAT(service.requests(), IsEmpty());

  // Taking the class and calling it are two steps; the call is what runs the settings' init.
  auto scheduler = module->take<VodSchedulerClass>("VodScheduler")();
  EXPECT_EQ(*init_calls, 1);
  // The setting comes back as the service sent it, the text `yes`, and is not turned into a
  // boolean.
  EXPECT_EQ(scheduler->_should_download(), "yes");
  capture.stop();
  EXPECT_EQ(capture.text(), "");
  EXPECT_THAT(service.request_lines(), ElementsAre("GET /settings?key=automatic_vods_download"));
}

}  // namespace
}  // namespace zorvex::vod
