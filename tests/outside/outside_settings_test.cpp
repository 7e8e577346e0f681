// The settings module, loaded from the build's module folder, over a configuration file in a
// temporary root.
#include "outside/settings.h"
#include "platform/errors.h"
#include "platform/module.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zorvex {
namespace {

using testing::TempRoot;

// Checks how the settings module fills api_vod_ip and api_vod_port. SetUp loads the module and
// takes its init function without calling it. A test then writes the configuration file, calls
// init_ and reads the attributes back from the module, in that order, because the values follow
// the file as it was when init ran.
class OutsideSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must be known before the load on the next line looks for the module in it.
    modules::set_module_dir(ZORVEX_TEST_MODULE_DIR);
    settings_ = modules::load(outside::kSettingsModule);
    init_ = settings_->take<outside::SettingsInit>("init");
  }
  // Without a text the file is removed. Removing one that does not exist is no error, so the table
  // can begin with that case.
  void write_config(const std::optional<std::string>& content) {
    if (content) {
      root_.write(kConfig, *content);
    } else {
      std::filesystem::remove(root_.at(kConfig));
    }
  }

  static constexpr const char* kConfig = "usr/local/etc/vod/varnel.yml";
  TempRoot root_{true};
  std::shared_ptr<modules::Module> settings_;
  outside::SettingsInit init_;
};

// One process for the whole table: every init reads the file afresh.
TEST_F(OutsideSettings, InitTakesTheValuesFromTheConfigurationFileOrTheDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
    Json ip;
    Json port;
  } cases[] = {
      {"no configuration file", std::nullopt, "localhost", 6000},
      {"both keys", "origin: edge\napi_vod_ip: 10.1.2.3\napi_vod_port: 6100\n", "10.1.2.3", 6100},
      {"the host only", "api_vod_ip: vod.internal\n", "vod.internal", 6000},
      {"the port only", "api_vod_port: 7000\n", "localhost", 7000},
      {"neither key", "origin: edge\n", "localhost", 6000},
      {"the file removed again", std::nullopt, "localhost", 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.config);
    // init has to overwrite what the row before left behind: after the port 7000, a file with
    // neither key must bring back 6000.
    init_();
    EXPECT_EQ(settings_->attr<Json>("api_vod_ip"), c.ip);
    EXPECT_EQ(settings_->attr<Json>("api_vod_port"), c.port);
  }
}

TEST_F(OutsideSettings, ABrokenConfigurationFileRaises) {
  // The unclosed bracket is a syntax error; the list and the empty text below do parse, but give
  // no mapping to look keys up in.
  write_config("api_vod_ip: [unclosed\n");
  EXPECT_THROW(init_(), ParseError);
  write_config("- api_vod_ip\n");
  EXPECT_THROW(init_(), TypeError);
  write_config("");
  EXPECT_THROW(init_(), TypeError);
}

TEST_F(OutsideSettings, AChangedValueIsReadBackAndAMissingOneRaises) {
  EXPECT_THROW(settings_->attr<Json>("api_vod_ip"), LookupError);  // init not called yet

  init_();
  settings_->expose<Json>("api_vod_ip", "127.0.0.9");
  settings_->expose<Json>("api_vod_port", 6001);
  // A second load gives the same module, so a value set through settings_ is seen by whoever loads
  // it later.
  EXPECT_EQ(modules::load(outside::kSettingsModule)->attr<Json>("api_vod_ip"), "127.0.0.9");
  EXPECT_EQ(settings_->attr<Json>("api_vod_port"), 6001);

  // A removed value raises when read; it does not go back to the default 6000.
  settings_->remove("api_vod_port");
  EXPECT_THROW(settings_->attr<Json>("api_vod_port"), LookupError);
}

}  // namespace
}  // namespace zorvex
