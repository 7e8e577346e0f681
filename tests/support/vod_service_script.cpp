/*
 * Turns the VOD service's operations into scripted answers on a FakeService and turns the requests
 * it recorded back into the arguments that were sent. The script_ functions all end in script(),
 * which files the answers under the operation's method and path; the readers all go through
 * requests_to(), which filters the record by the same pair. Code under test reaches the fake only
 * once route_local_vod_service() has redirected the service's host and port to it.
 */
#include "tests/support/vod_service_script.h"

#include "platform/http.h"

namespace zorvex::testing {

namespace {

// A single answer is enough for any number of calls, since the last one repeats.
void script_json(FakeService& fake, const outside::Endpoint& operation, const Json& value) {
  script(fake, operation, {json_answer(200, value.dump())});
}

// One key of each JSON body sent to `operation`.
std::vector<Json> body_values(const FakeService& fake, const outside::Endpoint& operation,
                              const std::string& key) {
  // Values keep the order of arrival, one for each request to the operation, so a repeated call
  // shows up as a repeated value.
  std::vector<Json> values;
  for (const RecordedRequest& request : requests_to(fake, operation)) {
    values.push_back(require_key(Json::parse(request.body), key));
  }
  return values;
}

}  // namespace

void route_local_vod_service(const FakeService& fake) {
  // The address is read now, port included, so a test with a new fake has to route again.
  http::redirect(outside::kVodServiceHostPort, fake.address());
}

void script_catalogue(FakeService& fake, const Json& entries) { script_json(fake, outside::endpoint::all, entries); }
void script_locations(FakeService& fake, const Json& entries) {
  script_json(fake, outside::endpoint::locations, entries);
}
void script_priority_vods(FakeService& fake, const Json& entries) {
  script_json(fake, outside::endpoint::priority_vods, entries);
}
void script_local_vods(FakeService& fake, const Json& entries) {
  script_json(fake, outside::endpoint::local_vods, entries);
}
void script_minimal(FakeService& fake, const Json& records) { script_json(fake, outside::endpoint::minimal, records); }
void script_availables(FakeService& fake, const Json& value) {
  script_json(fake, outside::endpoint::availables, value);
}

void script_accepting_requests(FakeService& fake) {
  // These need a script even though their answers are not read: an unscripted request gets a 404,
  // which the caller would see as a failure.
  for (const outside::Endpoint& operation :
       {outside::endpoint::schedule_local, outside::endpoint::schedule_all, outside::endpoint::delete_}) {
    script_json(fake, operation, Json::object());
  }
}

void script(FakeService& fake, const outside::Endpoint& operation, std::vector<Answer> answers) {
  fake.on(operation.method, operation.path, std::move(answers));
}

std::vector<RecordedRequest> requests_to(const FakeService& fake, const outside::Endpoint& operation) {
  std::vector<RecordedRequest> matching;
  // requests() returns a copy, so its elements can be moved out without disturbing the fake's own
  // record.
  for (RecordedRequest& request : fake.requests()) {
    // The recorded path has no query, so requests that differ only in their query match the same
    // operation.
    if (request.method == operation.method && request.path == operation.path) matching.push_back(std::move(request));
  }
  return matching;
}

std::vector<Json> scheduled_local(const FakeService& fake) {
  // Each element is the whole "vods" value of one request; the lists of several calls are not
  // merged.
  return body_values(fake, outside::endpoint::schedule_local, "vods");
}

std::vector<std::string> scheduled_all(const FakeService& fake) {
  std::vector<std::string> locations;
  for (const Json& location : body_values(fake, outside::endpoint::schedule_all, "location")) {
    locations.push_back(location.get<std::string>());
  }
  return locations;
}

std::vector<Json> deleted(const FakeService& fake) { return body_values(fake, outside::endpoint::delete_, "names"); }

}  // namespace zorvex::testing
