// The outside service client against a fake local VOD service on loopback, and its Env over a
// configuration file in a temporary root.
#include "outside/service_client.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "tests/support/fake_service.h"
#include "tests/support/temp_root.h"
#include "tests/support/vod_service_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvex {
namespace {

using outside::VodClientAPI;
using testing::FakeService;
using testing::RecordedRequest;
using testing::TempRoot;
using ::testing::ElementsAre;

// Runs the client's operations over HTTP and compares both the request that went out and the value
// that came back. A shared table pairs an operation with its method, path, expected body, scripted
// answer and decoded result; four tests walk it, with a good answer, a 500, a body that is not
// JSON and a refused connection. The fixture points the client's fixed address at the fake before
// a test body starts. The OutsideEnv tests stand apart from it: they write a YAML file under a
// temporary root and check which value, or which error, make_env yields from it.
struct OperationCase {
  const char* name;
  std::function<Json(VodClientAPI&)> call;  // the operation's result, null for those without one
  const char* method;
  const char* path;
  std::optional<Json> sent;  // the JSON body the service should receive
  std::string answer;        // the service's body
  // Null marks an operation whose answer is not read, and the test with a non-JSON answer skips
  // rows by it.
  Json result;
};

// The second record has no size, so a client that filled in or dropped keys would fail the
// comparison.
const Json kRecords = Json::parse(R"([{"name": "b", "size": 12.5}, {"name": "a"}])");

// Built on the first call and handed out by reference, so the tests that walk the table share one
// copy.
const std::vector<OperationCase>& operation_cases() {
  static const std::vector<OperationCase> cases = {
      {"all", [](VodClientAPI& c) { return c.all(); }, "GET", "/vods/all", std::nullopt, kRecords.dump(),
       kRecords},
      {"locations", [](VodClientAPI& c) { return c.locations(); }, "GET", "/vods/locations", std::nullopt,
       R"([{"name": "a", "location": "cloud"}])", Json::parse(R"([{"name": "a", "location": "cloud"}])")},
      {"priority_vods", [](VodClientAPI& c) { return c.priority_vods(); }, "GET", "/vods/priority", std::nullopt,
       R"([{"id": 2, "name_vod": "a"}])", Json::parse(R"([{"id": 2, "name_vod": "a"}])")},
      {"local_vods", [](VodClientAPI& c) { return c.local_vods(); }, "GET", "/vods/local", std::nullopt,
       R"([{"name": "a", "size": 3, "available": false}])",
       Json::parse(R"([{"name": "a", "size": 3, "available": false}])")},
      {"minimal", [](VodClientAPI& c) { return c.minimal(); }, "GET", "/vods/minimal", std::nullopt,
       R"([{"name": "a", "id": 7}])", Json::parse(R"([{"name": "a", "id": 7}])")},
      {"availables", [](VodClientAPI& c) { return c.availables(); }, "GET", "/vods/availables", std::nullopt,
       "true", true},
      {"schedule_local",
       [](VodClientAPI& c) {
         c.schedule_local(kRecords);
         // schedule_local returns nothing, so the wrapper supplies a null Json, which equals the
         // nullptr in the row's result.
         return Json();
       },
       "POST", "/vods/schedule/local", Json{{"vods", kRecords}}, "{}", nullptr},
      {"schedule_all",
       [](VodClientAPI& c) {
         c.schedule_all("cloud");
         return Json();
       },
       "POST", "/vods/schedule/all", Json{{"location", "cloud"}}, "{}", nullptr},
      {"delete_",
       [](VodClientAPI& c) {
         c.delete_(Json::array({"a", "b"}));
         return Json();
       },
       "POST", "/vods/delete", Json{{"names", {"a", "b"}}}, "{}", nullptr},
  };
  return cases;
}

// Members are destroyed in reverse order, so client_ goes before fake_ and the fake outlives the
// client that talks to it.
class OutsideClient : public ::testing::Test {
 protected:
  // client_ already exists here, because members are built before SetUp. The route has to be in
  // place by the first request, not by the time the client is made.
  void SetUp() override { testing::route_local_vod_service(fake_); }

  FakeService fake_;
  // No Env is passed: the operations tested here do their work without one.
  std::shared_ptr<VodClientAPI> client_ = outside::make_vod_client(nullptr);
};

TEST_F(OutsideClient, EachOperationSendsItsOwnRequestAndDecodesTheAnswer) {
  for (const OperationCase& c : operation_cases()) {
    SCOPED_TRACE(c.name);
    // Drops the previous row's request, so that the count of one below speaks for this operation
    // alone.
    fake_.clear_requests();
    fake_.on(c.method, c.path, testing::json_answer(200, c.answer));

    EXPECT_EQ(c.call(*client_), c.result);

    std::vector<RecordedRequest> requests = fake_.requests();
    // ASSERT rather than EXPECT, because requests[0] is read next and would be out of range on an
    // empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].target, c.path);  // no query
    // The client still names its usual address in the Host header, although the connection ends at
    // the fake.
    EXPECT_EQ(requests[0].header("Host"), "localhost:6000");
    if (c.sent) {
      EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
      // Compared after parsing, so key order and spacing in the body do not matter here.
      EXPECT_EQ(Json::parse(requests[0].body), *c.sent);
    } else {
      EXPECT_EQ(requests[0].body, "");
    }
  }
}

TEST_F(OutsideClient, EveryOperationRaisesTheStatusErrorCarryingItsResponse) {
  for (const OperationCase& c : operation_cases()) {
    SCOPED_TRACE(c.name);
    fake_.on(c.method, c.path, testing::json_answer(500, R"({"error": "boom"})"));
    try {
      c.call(*client_);
      // Records the failure and goes on with the next operation; FAIL would leave the whole test.
      ADD_FAILURE() << "no error";
    } catch (const HttpStatusError& e) {
      // The response is dereferenced below, so a null one has to end the test here.
      ASSERT_NE(e.response(), nullptr);
      EXPECT_EQ(e.response()->status_code, 500);
      // The error keeps the body as raw text, also for the operations that return no result.
      EXPECT_EQ(e.response()->text, R"({"error": "boom"})");
    }
  }
}

TEST_F(OutsideClient, AConflictOnDeleteIsAStatusErrorThatSays409) {
  testing::script(fake_, outside::endpoint::delete_, {testing::json_answer(409, R"({"message": "scheduled"})")});
  try {
    client_->delete_(Json::array({"a"}));
    FAIL() << "no error";
  } catch (const HttpStatusError& e) {
    ASSERT_NE(e.response(), nullptr);
    EXPECT_EQ(e.response()->status_code, 409);
    // The message names the address the client was asked for, not the loopback port that really
    // answered.
    EXPECT_EQ(std::string(e.what()), "409 Client Error: Conflict for url: http://localhost:6000/vods/delete");
  }
}

TEST_F(OutsideClient, AnAnswerThatIsNotJsonIsARequestFailure) {
  for (const OperationCase& c : operation_cases()) {
    if (!c.result.is_null()) {  // the operations whose answer is read
      SCOPED_TRACE(c.name);
      // The status is 200, so the exception can come from decoding the body and not from the
      // status check.
      fake_.on(c.method, c.path, testing::text_answer(200, "<html>busy</html>"));
      EXPECT_THROW(c.call(*client_), InvalidJson);
    }
  }
}

TEST_F(OutsideClient, ARefusedConnectionIsAConnectionFailure) {
  // Sends the service's address to a port that refuses connections, in place of the fake the
  // fixture routed it to.
  http::redirect("localhost:6000", "127.0.0.1:" + std::to_string(testing::refused_port()));
  for (const OperationCase& c : operation_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.call(*client_), ConnectionFailure);
  }
}

TEST_F(OutsideClient, NamesReachTheServiceUnchanged) {
  // These texts change if a layer escapes or unescapes once too often: "%20%2F" would turn into a
  // space and a slash, "a&b=c" would split as form data, and "dir/file?x#y" would break up as part
  // of a URL.
  const Json names = Json::array({"two words", "a&b=c", "dir/file?x#y", "say \"hi\"", "back\\slash",
                                  "película ñandú 映画", "%20%2F"});
  testing::script_accepting_requests(fake_);
  client_->delete_(names);
  client_->schedule_local(Json::array({Json{{"name", names[5]}}}));

  // names is itself a list, so this expects exactly one deletion that carries the whole list, not
  // one request for each name.
  EXPECT_THAT(testing::deleted(fake_), ElementsAre(names));
  EXPECT_THAT(testing::scheduled_local(fake_), ElementsAre(Json::array({Json{{"name", names[5]}}})));
  // A '?' or '&' in a name must stay in the body and not open a query.
  for (const RecordedRequest& request : fake_.requests()) EXPECT_EQ(request.query, "");
}

// The scripted stand-in that later tests rely on answers the client as the real service would.
TEST_F(OutsideClient, TheScriptedServiceAnswersEveryOperation) {
  testing::script_catalogue(fake_, kRecords);
  testing::script_locations(fake_, Json::array({Json{{"name", "a"}}}));
  testing::script_priority_vods(fake_, Json::array({Json{{"id", 1}, {"name_vod", "a"}}}));
  testing::script_local_vods(fake_, Json::array());
  testing::script_minimal(fake_, Json::array({Json{{"name", "b"}}}));
  // A list here, where the table above uses true: the client returns the decoded body whatever its
  // kind.
  testing::script_availables(fake_, Json::array({"x"}));
  testing::script_accepting_requests(fake_);

  EXPECT_EQ(client_->all(), kRecords);
  EXPECT_EQ(client_->locations(), Json::array({Json{{"name", "a"}}}));
  EXPECT_EQ(client_->priority_vods(), Json::array({Json{{"id", 1}, {"name_vod", "a"}}}));
  EXPECT_EQ(client_->local_vods(), Json::array());
  EXPECT_EQ(client_->minimal(), Json::array({Json{{"name", "b"}}}));
  EXPECT_EQ(client_->availables(), Json::array({"x"}));
  client_->schedule_local(Json::array({Json{{"name", "b"}}}));
  client_->schedule_all("cloud");
  client_->delete_(Json::array({"c"}));
  // An empty list is still sent, and shows up below as a second deletion with no names.
  client_->delete_(Json::array());

  EXPECT_THAT(testing::scheduled_local(fake_), ElementsAre(Json::array({Json{{"name", "b"}}})));
  EXPECT_THAT(testing::scheduled_all(fake_), ElementsAre("cloud"));
  EXPECT_THAT(testing::deleted(fake_), ElementsAre(Json::array({"c"}), Json::array()));
  EXPECT_EQ(testing::requests_to(fake_, outside::endpoint::all).size(), 1u);
}

TEST(OutsideEnv, PrioritySyncComesFromTheConfigurationFile) {
  struct Case {
    const char* name;
    const char* config;
    Json priority_sync;
  } cases[] = {
      {"on", "origin: edge\npriority_sync: true\n", true},
      {"off", "priority_sync: false\n", false},
      {"absent", "origin: edge\n", false},
      {"a text stays a text", "priority_sync: \"no\"\n", "no"},
      {"a number stays a number", "priority_sync: 0\n", 0},
  };
  // One root serves the five rows; each write replaces the file, and make_env is called anew to
  // read it.
  TempRoot root(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root.write("usr/local/etc/vod/varnel.yml", c.config);
    // The comparison also sees the kind of value: the number 0 does not equal false, and the text
    // "no" is not turned into a boolean.
    EXPECT_EQ(outside::make_env()->priority_sync(), c.priority_sync);
  }
}

TEST(OutsideEnv, ABrokenConfigurationFileRaises) {
  struct Case {
    const char* name;
    // No text means that a folder is created in the file's place.
    std::optional<std::string> config;
    const char* kind;
  } cases[] = {
      {"unreadable (a folder)", std::nullopt, "OsError"},
      {"not YAML", "priority_sync: [unclosed\n", "ParseError"},
      {"a list", "- priority_sync\n", "TypeError"},
      {"empty", "", "TypeError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each row, because the first one leaves a folder where the next has to write a
    // file.
    TempRoot root(true);
    if (c.config) root.write("usr/local/etc/vod/varnel.yml", *c.config);
    else root.mkdir("usr/local/etc/vod/varnel.yml");
    try {
      outside::make_env();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(error_kind(e), c.kind) << e.what();
    }
  }
}

// A missing file means the default, unlike an empty one, which raises a TypeError in the table
// above.
TEST(OutsideEnv, ANodeWithoutConfigurationFileHasPrioritySyncOff) {
  TempRoot root(true);
  EXPECT_EQ(outside::make_env()->priority_sync(), false);
}

TEST(OutsideEnv, IsReadOnceAtConstruction) {
  TempRoot root(true);
  root.write("usr/local/etc/vod/varnel.yml", "priority_sync: true\n");
  auto env = outside::make_env();
  // The file changes after env was made; a getter that read it on demand would now answer false.
  root.write("usr/local/etc/vod/varnel.yml", "priority_sync: false\n");
  EXPECT_EQ(env->priority_sync(), true);
}

}  // namespace
}  // namespace zorvex
