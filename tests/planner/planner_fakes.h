// In-process fakes of the planner's collaborators: a service client answering scripted values
// and a gauge answering scripted figures, both writing to one shared call log so tests can check
// the order of every call. Safe to use from the job's thread while the test thread reads.
#pragma once

#include "outside/client.h"
#include "platform/values.h"
#include "vod/planner/disk_gauge.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorvex::testing {

class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : calls_) n += c == call;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Every operation logs "client.<operation>"; the three requests also log their argument in its
// text form ("client.delete_(['Y', 'Z'])").
class FakeClient : public outside::VodClientAPI {
 public:
  explicit FakeClient(std::shared_ptr<CallLog> log = std::make_shared<CallLog>()) : log(std::move(log)) {}

  std::shared_ptr<CallLog> log;
  // Answers of the listing operations by name ("all", "locations", ...); a missing one is [].
  std::map<std::string, Json> answers;
  // Operations that raise instead of answering.
  std::map<std::string, std::exception_ptr> failures;

  Json all() override { return answer("all"); }
  Json locations() override { return answer("locations"); }
  Json priority_vods() override { return answer("priority_vods"); }
  Json local_vods() override { return answer("local_vods"); }
  Json minimal() override { return answer("minimal"); }
  Json availables() override { return answer("availables"); }
  void schedule_local(const Json& vods) override { request("schedule_local", vods); }
  void schedule_all(const std::string& location) override { request("schedule_all", location); }
  void delete_(const Json& names) override { request("delete_", names); }

 private:
  Json answer(const std::string& operation) {
    log->add("client." + operation);
    raise_if_failing(operation);
    std::lock_guard lock(mutex_);
    auto it = answers.find(operation);
    return it == answers.end() ? Json::array() : it->second;
  }
  void request(const std::string& operation, const Json& argument) {
    log->add("client." + operation + "(" + text_form(argument) + ")");
    raise_if_failing(operation);
  }
  void raise_if_failing(const std::string& operation) {
    std::lock_guard lock(mutex_);
    if (auto it = failures.find(operation); it != failures.end()) std::rethrow_exception(it->second);
  }
  std::mutex mutex_;
};

// `list` with `extra` entries put before and after it, for showing that entries change nothing.
inline Json surrounded(const Json& list, const Json& extra) {
  Json out = extra;
  for (const Json& entry : list) out.push_back(entry);
  for (const Json& entry : extra) out.push_back(entry);
  return out;
}

// Logs "gauge.vod", "gauge.root" and "gauge.mounted". The mount answers are given in turn, the
// last one repeating.
class FakeGauge : public vod::DiskGauge {
 public:
  FakeGauge(double vod, double root, std::vector<bool> mounted,
            std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
      : log(std::move(log)), vod_(vod), root_(root), mounted_(std::move(mounted)) {}

  std::shared_ptr<CallLog> log;

  double get_vod_storage_free_space() override {
    log->add("gauge.vod");
    return vod_;
  }
  double get_root_free_space() override {
    log->add("gauge.root");
    return root_;
  }
  bool is_vod_volume_mounted() override {
    log->add("gauge.mounted");
    std::lock_guard lock(mutex_);
    bool answer = mounted_.at(next_);
    if (next_ + 1 < mounted_.size()) ++next_;
    return answer;
  }

 private:
  double vod_;
  double root_;
  std::vector<bool> mounted_;
  std::size_t next_ = 0;
  std::mutex mutex_;
};

}  // namespace zorvex::testing
