// Helpers of the sweeper's tests: in-process stand-ins of the settings module and the service
// client, the real sweeper module from the build, and its log lines. The stand-ins may be called
// from the worker thread while the test thread reads what they recorded.
#pragma once

#include "outside/client.h"
#include "platform/threads.h"
#include "platform/values.h"
#include "tests/support/stderr_capture.h"
#include "vod/sweeper/stale_title_sweeper.h"

#include <gmock/gmock.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorvex::testing {

// Stand-ins of zorvex.vod.settings and zorvex.vod.client. Set the behaviours before the sweeper
// uses them. Calls are recorded in order: "init", "Env", "VodClientAPI", "local_vods",
// "delete ['a', 'b']".
class FakeOutside : public std::enable_shared_from_this<FakeOutside> {
 public:
  std::function<void()> init = [] {};
  std::function<Json()> local_vods = [] { return Json::array(); };
  std::function<void(const Json&)> delete_ = [](const Json&) {};

  // Serves this object under the settings path only, or under both paths.
  void serve_settings();
  void serve_settings_and_client();

  void record(const std::string& call);
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Loads the real zorvex.vod.stale_title_sweeper from the build's module folder.
std::shared_ptr<modules::Module> load_sweeper();
std::shared_ptr<vod::VerifyUnavailableVods> make_sweeper(const modules::Module& sweeper);
std::shared_ptr<threads::Lock> sweeper_lock(const modules::Module& sweeper);

// Waits until the class lock is free (the worker has ended); false on time-out.
bool wait_free(const threads::Lock& lock, int timeout_ms = 10000);

// "[REMOVE-UNAVAILABLE] <level>:VerifyUnavailableVods: <message>"
std::string sweeper_line(const std::string& level, const std::string& message);
// The captured lines the sweeper's handlers wrote, in order.
std::vector<std::string> sweeper_lines(const StderrCapture& capture);

// The lines of one pass that ends normally: its opening line, `middle`, its completion line.
std::vector<::testing::Matcher<std::string>> pass_lines(
    const std::vector<::testing::Matcher<std::string>>& middle);

// A gate the stand-ins can wait at, opened by the test.
class Gate {
 public:
  // Marks arrival and waits until opened.
  void pass();
  // Waits until something arrived; false on time-out.
  bool wait_arrival(int timeout_ms = 10000);
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

}  // namespace zorvex::testing
