// A node for the image reschedule's tests: configuration and identity files under a temp root,
// the local VOD service and the cloud VOD API as two fake services reached through the address
// redirection, and root logging at INFO captured from standard error. One per test, on the test
// thread.
#pragma once

#include "platform/http.h"
#include "platform/values.h"
#include "tests/support/fake_service.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_root.h"

#include <string>
#include <vector>

namespace zorvex::testing {

inline constexpr const char* kNodeUuid = "3f1c-node-uuid";
inline const std::string kCloudAddress = std::string(ZORVEX_CLOUD_API_HOST) + ":5124";

// The URL and the request line of the image-only schedule request.
inline constexpr const char* kScheduleUrl = "http://localhost:6000/schedules?download_type=image-only";
inline constexpr const char* kScheduleLine = "POST /schedules?download_type=image-only";

class RefetchNode {
 public:
  RefetchNode();
  ~RefetchNode();

  void write_node_files() const;
  void route_local_to(const std::string& address) const;

  void script_catalogue(const Json& records);
  void script_missing(const Json& names);
  void script_minimal(const Json& records);
  void accept_schedules();

  // The bodies posted to the schedule request, as sent.
  std::vector<std::string> posted_bodies() const;
  // Captured lines written since the node was made.
  std::vector<std::string> lines() const { return stderr_.lines(); }

  TempRoot root{true};
  FakeService local;
  FakeService cloud;

 private:
  StderrCapture stderr_;
};

}  // namespace zorvex::testing
