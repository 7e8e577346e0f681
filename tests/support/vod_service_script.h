// Scripts a FakeService as the local VOD service that zorvex.vod.client calls, so tests of the
// planner, its queries and the sweeper run against real HTTP. Script from the test thread; the
// readers may run while the fake serves.
#pragma once

#include "outside/client_endpoints.h"
#include "platform/values.h"
#include "tests/support/fake_service.h"

#include <string>
#include <vector>

namespace zorvex::testing {

// Connects "localhost:6000" to `fake` for the rest of the test process (http::redirect).
void route_local_vod_service(const FakeService& fake);

// Status 200 with `value` as the JSON body, for the listing operations.
void script_catalogue(FakeService& fake, const Json& entries);       // all
void script_locations(FakeService& fake, const Json& entries);       // locations
void script_priority_vods(FakeService& fake, const Json& entries);   // priority_vods
void script_local_vods(FakeService& fake, const Json& entries);      // local_vods
void script_minimal(FakeService& fake, const Json& records);         // minimal
void script_availables(FakeService& fake, const Json& value);        // availables

// Status 200 with {} for schedule_local, schedule_all and delete_, whose answers nobody reads.
void script_accepting_requests(FakeService& fake);

// Any answers (in turn, the last repeating) for one operation: failures, stalls, bad bodies.
void script(FakeService& fake, const outside::Endpoint& operation, std::vector<Answer> answers);

// The requests the fake received for one operation, in order.
std::vector<RecordedRequest> requests_to(const FakeService& fake, const outside::Endpoint& operation);

// The argument of each call, decoded from the request bodies, in order.
std::vector<Json> scheduled_local(const FakeService& fake);        // schedule_local's vods
std::vector<std::string> scheduled_all(const FakeService& fake);   // schedule_all's location
std::vector<Json> deleted(const FakeService& fake);                // delete_'s names

}  // namespace zorvex::testing
