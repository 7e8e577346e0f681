/*
 * Builds the surroundings a refetch job runs in and takes them down again. Construction writes the
 * node's files, redirects the two service addresses to the fakes and sets up root logging; a test
 * then scripts the answers it needs, runs the job and reads back what was posted. Redirects,
 * time-out cap and logging belong to the process, so the destructor resets them for the next test.
 */
#include "tests/refetch/refetch_node.h"

#include "platform/logging.h"

namespace zorvex::testing {

RefetchNode::RefetchNode() {
  write_node_files();
  route_local_to(local.address());
  http::redirect(kCloudAddress, cloud.address());
  logging::reset_for_tests();
  logging::basic_config();
  logging::root().set_level(logging::Level::Info);
}

// Runs before the members are destroyed, so the redirects are gone before the fakes they point to.
RefetchNode::~RefetchNode() {
  http::clear_redirects();
  http::cap_timeouts(std::nullopt);
  logging::reset_for_tests();
}

void RefetchNode::write_node_files() const {
  root.write("usr/local/etc/vod/varnel.yml", "origin: origin.zorvex.test\n");
  root.write("etc/zorvex/node.uuid", std::string(kNodeUuid) + "\n");
}

void RefetchNode::route_local_to(const std::string& address) const { http::redirect("localhost:6000", address); }

void RefetchNode::script_catalogue(const Json& records) { local.on("GET", "/files", json_answer(200, records.dump())); }

void RefetchNode::script_missing(const Json& names) {
  local.on("GET", "/vods/verify/missing_images", json_answer(200, Json{{"missing", names}}.dump()));
}

void RefetchNode::script_minimal(const Json& records) { cloud.on("GET", "/info/minimal", json_answer(200, records.dump())); }

void RefetchNode::accept_schedules() { local.on("POST", "/schedules", json_answer(201, "{\"created\": true}")); }

std::vector<std::string> RefetchNode::posted_bodies() const {
  std::vector<std::string> bodies;
  for (const RecordedRequest& request : local.requests()) {
    if (request.method == "POST" && request.path == "/schedules") bodies.push_back(request.body);
  }
  return bodies;
}

}  // namespace zorvex::testing
