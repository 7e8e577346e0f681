/*
 * Puts in-process substitutes behind the settings and client module paths, so that the sweeper
 * module runs against behaviours a test chooses. What the sweeper calls reaches one shared
 * FakeOutside, which notes the call under its mutex and then runs the test's function, if the call
 * has one. The other helpers load the module, take its exports, and build or filter the log lines
 * to compare. wait_free and Gate line the test thread up with a worker thread by state rather than
 * by a guessed delay.
 */
#include "tests/sweeper/sweeper_support.h"

#include "outside/settings.h"

#include <chrono>
#include <thread>

namespace zorvex::testing {
namespace {

class FakeEnv : public outside::Env {
 public:
  Json priority_sync() const override { return false; }
};

// Only the two operations the sweeper uses answer; the others are not its business.
class FakeClient : public outside::VodClientAPI {
 public:
  explicit FakeClient(std::shared_ptr<FakeOutside> outside) : outside_(std::move(outside)) {}
  Json all() override { return unused("all"); }
  Json locations() override { return unused("locations"); }
  Json priority_vods() override { return unused("priority_vods"); }
  Json local_vods() override {
    outside_->record("local_vods");
    return outside_->local_vods();
  }
  Json minimal() override { return unused("minimal"); }
  void schedule_local(const Json&) override { unused("schedule_local"); }
  Json availables() override { return unused("availables"); }
  void schedule_all(const std::string&) override { unused("schedule_all"); }
  void delete_(const Json& names) override {
    outside_->record("delete " + text_form(names));
    outside_->delete_(names);
  }

 private:
  // Notes the name before answering null, so a test that compares the whole call list sees an
  // operation it did not expect.
  Json unused(const std::string& call) {
    outside_->record(call);
    return nullptr;
  }
  std::shared_ptr<FakeOutside> outside_;
};

}  // namespace

void FakeOutside::serve_settings() {
  // The object must already be owned by a shared_ptr, or shared_from_this throws
  // std::bad_weak_ptr. The callbacks capture this pointer, so the object lives at least as long as
  // they do.
  auto self = shared_from_this();
  modules::add_in_process(outside::kSettingsModule, [self](modules::Module& module) {
    module.expose<outside::SettingsInit>("init", [self] {
      // Recorded before it runs, so an init that throws still shows in the call list.
      self->record("init");
      self->init();
    });
  });
}

void FakeOutside::serve_settings_and_client() {
  serve_settings();
  auto self = shared_from_this();
  modules::add_in_process(outside::kClientModule, [self](modules::Module& module) {
    module.expose<outside::EnvClass>("Env", [self]() -> std::shared_ptr<outside::Env> {
      self->record("Env");
      return std::make_shared<FakeEnv>();
    });
    // Clients made here share the one FakeOutside, so their calls land in a single ordered list.
    // The Env argument is ignored.
    module.expose<outside::VodClientAPIClass>(
        "VodClientAPI", [self](std::shared_ptr<outside::Env>) -> std::shared_ptr<outside::VodClientAPI> {
          self->record("VodClientAPI");
          return std::make_shared<FakeClient>(self);
        });
  });
}

void FakeOutside::record(const std::string& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

std::vector<std::string> FakeOutside::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::shared_ptr<modules::Module> load_sweeper() {
  modules::set_module_dir(ZORVEX_TEST_MODULE_DIR);
  return modules::load("zorvex.vod.stale_title_sweeper");
}

std::shared_ptr<vod::VerifyUnavailableVods> make_sweeper(const modules::Module& sweeper) {
  return sweeper.take<vod::VerifyUnavailableVodsClass>("VerifyUnavailableVods")();
}

std::shared_ptr<threads::Lock> sweeper_lock(const modules::Module& sweeper) {
  return sweeper.take<std::shared_ptr<threads::Lock>>("LOCK");
}

bool wait_free(const threads::Lock& lock, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The lock is tested before the deadline, so a free lock gives true even with a time-out of 0,
  // and one released during the last sleep still counts.
  while (lock.locked()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string sweeper_line(const std::string& level, const std::string& message) {
  return "[REMOVE-UNAVAILABLE] " + level + ":VerifyUnavailableVods: " + message;
}

std::vector<std::string> sweeper_lines(const StderrCapture& capture) {
  std::vector<std::string> out;
  for (const std::string& line : capture.lines()) {
    // With a start position of 0, rfind can match only at the beginning, so a line that carries
    // the tag further in is left out.
    if (line.rfind("[REMOVE-UNAVAILABLE] ", 0) == 0) out.push_back(line);
  }
  return out;
}

std::vector<::testing::Matcher<std::string>> pass_lines(
    const std::vector<::testing::Matcher<std::string>>& middle) {
  std::vector<::testing::Matcher<std::string>> out{sweeper_line("INFO", "Starting verification task.")};
  out.insert(out.end(), middle.begin(), middle.end());
  out.push_back(sweeper_line(
      "INFO", "Verification task completed successfully. The next verification will run in 24 hours."));
  return out;
}

void Gate::pass() {
  std::unique_lock lock(mutex_);
  arrived_ = true;
  changed_.notify_all();
  // The predicate makes an open() that came earlier count, and open_ is never set back, so later
  // passes go straight through.
  changed_.wait(lock, [this] { return open_; });
}

bool Gate::wait_arrival(int timeout_ms) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return arrived_; });
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

}  // namespace zorvex::testing
