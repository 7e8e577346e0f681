// VodClientAPI of the image reschedule over real HTTP to the fake local service and cloud API.
#include "vod/refetch/image_refetch.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/refetch/refetch_node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace zorvex::vod {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RefetchNode;

std::shared_ptr<VodClientAPI> node_client() { return make_vod_client_api(make_env()); }

TEST(RefetchClient, SendsEachRequestAsTheServicesExpect) {
  RefetchNode node;
  // An object where a list is expected shows that the client hands the catalogue on undecided;
  // checking its shape is left to the caller.
  node.script_catalogue(Json::parse(R"({"not": "a list"})"));
  node.script_missing(Json::parse(R"(["b", "a", "b"])"));
  node.script_minimal(Json::parse(R"([{"name": "A", "id_multimedia": 1}])"));
  node.accept_schedules();
  auto client = node_client();

  EXPECT_EQ(client->all(), Json::parse(R"({"not": "a list"})"));
  EXPECT_EQ(client->missing_images(), Json::parse(R"(["b", "a", "b"])"));
  EXPECT_EQ(client->minimal(), Json::parse(R"([{"name": "A", "id_multimedia": 1}])"));
  // The records carry extra fields and differ in key order, yet the expected body has just three
  // fields in one fixed order.
  client->schedule_download_images(Json::parse(R"([
      {"name": "B", "status": "Ready", "id_multimedia": 2, "titleMetadata": {"lang": ["es", "en"]}},
      {"titleMetadata": null, "name": "A"}])"));
  // An empty list is still posted, with an empty schedules array. Leaving the request out is up to
  // the caller.
  client->schedule_download_images(Json::array());

  EXPECT_THAT(node.local.request_lines(),
              ElementsAre("GET /files", "GET /vods/verify/missing_images", testing::kScheduleLine,
                          testing::kScheduleLine));
  const auto local = node.local.requests();
  EXPECT_EQ(local[0].header("Host"), "localhost:6000");
  // The node's uuid goes to the cloud only, not to the local service.
  EXPECT_FALSE(local[0].has_header("uuid"));
  EXPECT_EQ(local[2].header("Content-Type"), "application/json");
  EXPECT_THAT(node.posted_bodies(),
              ElementsAre(R"({"schedules":[{"vod_id":"B","title_metadata":{"lang":["es","en"]},"status":"WAITING"},)"
                          R"({"vod_id":"A","title_metadata":null,"status":"WAITING"}]})",
                          R"({"schedules":[]})"));

  const auto cloud = node.cloud.requests();
  ASSERT_EQ(cloud.size(), 1u);
  EXPECT_EQ(cloud[0].target, "/info/minimal");
  EXPECT_EQ(cloud[0].header("Host"), testing::kCloudAddress);
  // Collected in the order received, so the check below fails on a repeated or swapped header as
  // well as on a missing one.
  std::vector<testing::Header> identity;
  for (const auto& header : cloud[0].headers) {
    if (header.first == "uuid" || header.first == "hostname") identity.push_back(header);
  }
  EXPECT_THAT(identity, ElementsAre(testing::Header{"uuid", testing::kNodeUuid},
                                    testing::Header{"hostname", files::node_name()}));
  // Successful calls log nothing.
  EXPECT_THAT(node.lines(), IsEmpty());
}

TEST(RefetchClient, HandlesFailuresAsEachOperationSays) {
  // Nothing stands for a failure the client logs and turns into an empty list; the other values
  // name the exception that must reach the caller.
  enum class Raises { Nothing, StatusError, Timeout, Lookup, InvalidJson };
  struct Case {
    const char* name;
    std::function<void(RefetchNode&)> script;
    std::function<Json(VodClientAPI&)> call;
    Raises raises;
    std::vector<std::string> lines;  // exact, or a prefix when it ends in ": "
    // False when no request may arrive at either fake, because the connection was refused or the
    // body could not be built.
    bool sends = true;
  };
  // The first record is complete and the second is not, which shows that the whole body is built
  // before anything is sent.
  const Json record_without_metadata = Json::parse(R"([{"name": "A", "titleMetadata": 1}, {"name": "B"}])");
  // The table shows two policies. The catalogue and missing image calls log a failed request or
  // unreadable body and return an empty list, while minimal and the schedule request log it and
  // throw. A missing key is thrown without a log line.
  const Case cases[] = {
      {"status 500 on all",
       [](RefetchNode& n) { n.local.on("GET", "/files", testing::json_answer(500, "{}")); },
       [](VodClientAPI& c) { return c.all(); }, Raises::Nothing,
       {"ERROR:root:Error fetching global vods in VodClientAPI.all: "
        "500 Server Error: Internal Server Error for url: http://localhost:6000/files"}},
      {"a body that is not JSON on all",
       [](RefetchNode& n) { n.local.on("GET", "/files", testing::text_answer(200, "<html>")); },
       [](VodClientAPI& c) { return c.all(); }, Raises::Nothing,
       {"ERROR:root:Error fetching global vods in VodClientAPI.all: "}},
      {"refused connection on missing_images",
       [](RefetchNode& n) { n.route_local_to("127.0.0.1:" + std::to_string(testing::refused_port())); },
       [](VodClientAPI& c) { return c.missing_images(); }, Raises::Nothing,
       {"ERROR:root:Error fetching missing images in VodClientAPI.missing_images: "}, false},
      {"stall on missing_images",
       [](RefetchNode& n) {
         // The 3 s stall far outlasts the 100 ms cap, so the call ends by timeout and the test
         // stays quick.
         n.local.on("GET", "/vods/verify/missing_images", testing::stall_answer(3s));
         http::cap_timeouts(100ms);
       },
       [](VodClientAPI& c) { return c.missing_images(); }, Raises::Nothing,
       {"ERROR:root:Timeout error in VodClientAPI.missing_images"}},
      {"a number out of range on missing_images",
       [](RefetchNode& n) {
         // 1e400 is valid JSON grammar but too large for a double, so decoding fails although the
         // status is 200.
         n.local.on("GET", "/vods/verify/missing_images", testing::json_answer(200, R"({"missing": [1e400]})"));
       },
       [](VodClientAPI& c) { return c.missing_images(); }, Raises::Nothing,
       {"ERROR:root:Error fetching missing images in VodClientAPI.missing_images: "}},
      {"no missing key",
       [](RefetchNode& n) { n.local.on("GET", "/vods/verify/missing_images", testing::json_answer(200, R"({"names": []})")); },
       [](VodClientAPI& c) { return c.missing_images(); }, Raises::Lookup, {}},
      {"status 409 on the schedule request",
       [](RefetchNode& n) { n.local.on("POST", "/schedules", testing::json_answer(409, "{}")); },
       [](VodClientAPI& c) {
         c.schedule_download_images(Json::parse(R"([{"name": "A", "titleMetadata": {}}])"));
         // The call must return some Json; this one is not looked at, since the case expects an
         // exception.
         return Json();
       },
       Raises::StatusError,
       {"ERROR:root:Error on scheduling vods in VodClientAPI.schedule_download_images: "
        "409 Client Error: Conflict for url: http://localhost:6000/schedules?download_type=image-only"}},
      {"a record without titleMetadata",
       [](RefetchNode& n) { n.accept_schedules(); },
       [&](VodClientAPI& c) {
         c.schedule_download_images(record_without_metadata);
         return Json();
       },
       Raises::Lookup, {}, false},
      {"stall on minimal",
       [](RefetchNode& n) {
         // The same stall as on missing_images, but here the timeout is logged and then reaches
         // the caller.
         n.cloud.on("GET", "/info/minimal", testing::stall_answer(3s));
         http::cap_timeouts(100ms);
       },
       [](VodClientAPI& c) { return c.minimal(); }, Raises::Timeout,
       {"ERROR:root:Timeout error in VodClientAPI.minimal"}},
      {"a number out of range on minimal",
       [](RefetchNode& n) { n.cloud.on("GET", "/info/minimal", testing::json_answer(200, R"([{"name": "A", "id": 1e400}])")); },
       [](VodClientAPI& c) { return c.minimal(); }, Raises::InvalidJson,
       {"ERROR:root:Error fetching minimal vods in VodClientAPI.minimal: "}},
      {"status 503 on minimal",
       [](RefetchNode& n) { n.cloud.on("GET", "/info/minimal", testing::json_answer(503, "{}")); },
       [](VodClientAPI& c) { return c.minimal(); }, Raises::StatusError,
       {"ERROR:root:Error fetching minimal vods in VodClientAPI.minimal: 503 Server Error: Service Unavailable "
        "for url: http://" + testing::kCloudAddress + "/info/minimal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh node for each case keeps the log lines and request counts below to that case alone.
    RefetchNode node;
    c.script(node);
    auto client = node_client();
    // Stays Nothing when the call returns. An exception of a type not caught below leaves the loop
    // and ends the test.
    Raises raised = Raises::Nothing;
    Json result;
    try {
      result = c.call(*client);
    } catch (const Timeout&) {
      raised = Raises::Timeout;
    } catch (const HttpStatusError&) {
      raised = Raises::StatusError;
    } catch (const LookupError&) {
      raised = Raises::Lookup;
    } catch (const InvalidJson&) {
      raised = Raises::InvalidJson;
    }
    EXPECT_EQ(raised, c.raises);
    if (c.raises == Raises::Nothing) {
      // A swallowed failure must give an empty array, not null, so that callers can treat it as a
      // list.
      EXPECT_EQ(result, Json::array());
    }

    const auto lines = node.lines();
    // Has to stop the test on a mismatch, because the loop indexes the expected lines by the
    // position of the actual ones.
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& want = c.lines[i];
      // The text after such a prefix is the error's own message, so it is only required to be
      // there.
      if (want.ends_with(": ")) {
        EXPECT_TRUE(lines[i].starts_with(want) && lines[i].size() > want.size()) << lines[i];
      } else {
        EXPECT_EQ(lines[i], want);
      }
    }
    // Counted over both fakes, so a retry or a stray call to the other service also fails the
    // case.
    const std::size_t sent = node.local.requests().size() + node.cloud.requests().size();
    EXPECT_EQ(sent, c.sends ? 1u : 0u);
  }
}

}  // namespace
}  // namespace zorvex::vod
