// The whole system as a node runs it: zorvex-host running zorvex.vod.conductor over the real
// modules, against fake local and cloud services over HTTP; and conductor's load failing when an
// outside module is missing.
#include "outside/client_endpoints.h"
#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/module.h"
#include "tests/support/fake_service.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/vod_service_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zorvex {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeService;
using testing::json_answer;
using testing::TempRoot;
namespace fs = std::filesystem;

// The host as a child process, its standard error going to a file.
class HostProcess {
 public:
  // The program path goes in front of the arguments because the child uses argv[0] both as the
  // file to execute and as the program's name. The parent goes on at once, so a test has to poll
  // for what the host does.
  HostProcess(std::vector<std::string> args, std::string err_file) : err_file_(std::move(err_file)) {
    args.insert(args.begin(), ZORVEX_TEST_HOST_EXE);
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test process ended by a sanitizer report must not leave its host running.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      FILE* err = std::fopen(err_file_.c_str(), "w");
      ::dup2(::fileno(err), 2);
      // The pointers refer to the strings in args, which stay alive until execv replaces the
      // process. The list must end with a null pointer.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  // Ends the host on every way out of a test, including a failed ASSERT that returns early.
  ~HostProcess() { stop(); }
  // Reads the file afresh on each call, so it can be polled while the host is still writing; the
  // last line may then be incomplete.
  std::string err() const {
    std::ifstream in(err_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The exit code once the host ends within `seconds`, or -1.
  int wait_exit(double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has been reaped and its pid may be reused, so it is forgotten here and stop()
        // will not signal it.
        pid_ = -1;
        // An end by a signal also gives -1, since there is no exit code to return.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On a timeout pid_ is kept, so the host can be waited for again or stopped.
    return -1;
  }
  void stop() {
    // Makes a repeated stop harmless. The check matters because kill with pid -1 addresses every
    // process the user may signal, and with 0 the caller's own group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string err_file_;
  pid_t pid_ = -1;
};

// Polls every 50 ms. The last call after the deadline counts a condition that became true during
// the final sleep, and means pred runs at least once even with a zero limit.
template <class Pred>
bool eventually(Pred pred, double seconds = 20) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// A newline at the end of the text adds no empty line, while an unfinished last line is returned
// like the others.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Gives each test its own root folder and its own pair of fake services. The host is a local
// variable of the test body, so it is killed before these members are destroyed.
class Node : public ::testing::Test {
 protected:
  // The configuration file is left out on purpose: a test that needs it calls write_config, and
  // one test depends on its absence. The node id written here is the one later expected in the
  // cloud request's header.
  void SetUp() override {
    root_.write("etc/zorvex/node.uuid", "node-42\n");
    root_.mkdir("var/www/vod");
    script_node_service();
    cloud_.on("GET", "/info/minimal", json_answer(200, R"([{"name": "Night Train", "id_multimedia": 202}])"));
  }

  // The address and port written here are the ones start_host redirects to the local fake, so the
  // two must be changed together.
  void write_config(bool priority_sync) {
    root_.write("usr/local/etc/vod/varnel.yml", std::string("origin: edge-7\npriority_sync: ") +
                                                     (priority_sync ? "true" : "false") +
                                                     "\napi_vod_ip: localhost\napi_vod_port: 6000\n");
  }

  void script_node_service() {
    using namespace testing;
    script_catalogue(local_, Json::parse(R"([{"name": "Night Train", "size": 2048}, {"name": "Mountain Echo", "size": 512}])"));
    script_locations(local_, Json::array());
    script_priority_vods(local_, Json::parse(R"([{"id": 2, "name_vod": "Night Train"}, {"id": 1, "name_vod": "Mountain Echo"}])"));
    // The only title marked unavailable, and so the only name the deletion check looks for.
    script_local_vods(local_, Json::parse(R"([{"name": "Broken Reel", "size": 300, "available": false}])"));
    script_minimal(local_, Json::parse(R"([{"name": "Mountain Echo"}, {"name": "Night Train"}])"));
    script_availables(local_, true);
    script_accepting_requests(local_);
    // The J delimiter is needed because the title's closing bracket is followed by a quote, which
    // would end a plain raw string. The id 202 is the same as in the cloud's answer.
    local_.on("GET", "/files", json_answer(200, R"J([{"name": "Night Train (Director's Cut)", "status": "Ready",
        "id_multimedia": 202, "titleMetadata": {"t": 1}}])J"));
    local_.on("GET", "/vods/verify/missing_images", json_answer(200, R"({"missing": ["Night Train"]})"));
    local_.on("POST", "/schedules", json_answer(200, "{}"));
    local_.on("GET", "/settings", json_answer(200, R"({"automatic_vods_download": true})"));
    local_.on("DELETE", "/schedules/cleanup", json_answer(200, R"({"message": "cleaned"})"));
    local_.on("POST", "/schedule-all", json_answer(200, R"({"message": "all scheduled"})"));
  }

  // Each --connect-to value joins a host and port with the address of a fake, so the host keeps
  // its normal addresses while its traffic stays in the test. The object is returned without a
  // copy being made; a copy's destructor would kill the same child.
  HostProcess start_host() {
    return HostProcess({"--root", root_.path(), "--modules", ZORVEX_TEST_MODULE_DIR, "--connect-to",
                        "localhost:6000:" + local_.address(), "--connect-to",
                        std::string(ZORVEX_TEST_CLOUD_HOST) + ":5124:" + cloud_.address(), "zorvex.vod.conductor"},
                       root_.at("host.err"));
  }

  // Compares the whole request line, so the method and the query string must match exactly.
  bool requested(const std::string& line) {
    auto lines = local_.request_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  TempRoot root_;
  FakeService local_;
  FakeService cloud_;
};

TEST_F(Node, EveryJobRunsItsFirstRoundAfterOneOrchestratorLine) {
  write_config(true);
  HostProcess host = start_host();
  const std::vector<std::string> first_round = {
      "GET /vods/verify/missing_images", "GET /files", "POST /schedules?download_type=image-only",
      "GET /vods/all", "GET /vods/locations", "GET /vods/priority", "GET /vods/local", "GET /vods/minimal",
      "POST /vods/schedule/local", "GET /vods/availables", "POST /vods/schedule/all", "POST /vods/delete",
      "GET /settings?key=automatic_vods_download", "DELETE /schedules/cleanup?status=FAILED",
      "POST /schedule-all?location=cloud"};
  // These lines are waited for as well as the requests, because a request reaching the fake does
  // not show that the job has finished its round. The last two announce waits of days, so no
  // further round of those jobs falls within the test.
  const std::vector<std::string> last_lines = {
      "INFO:root:ShelfPlannerRunner starting", "INFO:root:RefetchRunner starting",
      "[AUTO-SCHEDULE] INFO:vod.scheduler: Next check will be run in 7 days.",
      "[REMOVE-UNAVAILABLE] INFO:VerifyUnavailableVods: Verification task completed successfully. The next "
      "verification will run in 24 hours."};
  // The log is read once per poll and searched for whole lines. No order is required among the
  // requests or the lines.
  bool done = eventually([&] {
    auto lines = lines_of(host.err());
    return std::all_of(first_round.begin(), first_round.end(), [&](auto& r) { return requested(r); }) &&
           std::all_of(last_lines.begin(), last_lines.end(),
                       [&](auto& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); });
  });
  std::string err = host.err();
  ASSERT_TRUE(done) << err << "\nrequests:\n" << ::testing::PrintToString(local_.request_lines());
  EXPECT_EQ(host.wait_exit(0.5), -1) << "the jobs keep the host alive";

  auto lines = lines_of(err);
  ASSERT_FALSE(lines.empty());
  // Being the very first line shows that nothing was logged before it, not even while the modules
  // were loading.
  EXPECT_EQ(lines.front(), "INFO:root:orchestrator starting");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO:root:orchestrator starting"), 1);
  EXPECT_THAT(lines, Not(Contains(HasSubstr("Exception in thread"))));

  // The first body posted must equal the answer scripted for the minimal list, in the same order.
  EXPECT_EQ(testing::scheduled_local(local_).at(0), Json::parse(R"([{"name": "Mountain Echo"}, {"name": "Night Train"}])"));
  EXPECT_THAT(testing::deleted(local_), Contains(Json::parse(R"(["Broken Reel"])")));
  auto cloud = cloud_.requests();
  ASSERT_EQ(cloud.size(), 1u);
  // The id file ends with a newline, which must not reach the header.
  EXPECT_EQ(cloud[0].header("uuid"), "node-42");
  EXPECT_FALSE(cloud[0].header("hostname").empty());
  for (const auto& r : local_.requests()) {
    // The path here excludes the query, as the request was sent to
    // /schedules?download_type=image-only. The wait above already required that request, so the
    // check inside does run.
    if (r.path == "/schedules") {
      EXPECT_EQ(Json::parse(r.body), Json::parse(R"J({"schedules": [{"vod_id": "Night Train (Director's Cut)",
          "title_metadata": {"t": 1}, "status": "WAITING"}]})J"));
    }
  }
}

// write_config is not called, so the host finds no varnel.yml. The host must then end by itself
// with code 1.
TEST_F(Node, AMissingConfigurationFileStopsMainAtTheRefetchRunner) {
  HostProcess host = start_host();
  int code = host.wait_exit(20);
  std::string err = host.err();
  EXPECT_EQ(code, 1) << err;
  EXPECT_THAT(err, HasSubstr("INFO:root:orchestrator starting"));
  EXPECT_THAT(err, HasSubstr("varnel.yml"));
  EXPECT_THAT(err, HasSubstr("zorvex-host: zorvex.vod.conductor failed"));
  // The planner runner was started (its switch reads false) and the later jobs were never built.
  EXPECT_THAT(err, Not(HasSubstr("[AUTO-SCHEDULE]")));
  EXPECT_THAT(err, Not(HasSubstr("[REMOVE-UNAVAILABLE]")));
  EXPECT_FALSE(requested("GET /settings?key=automatic_vods_download"));
  // Stronger than the single request checked above: no job sent anything to the local service
  // before main stopped.
  EXPECT_TRUE(local_.requests().empty());
}

TEST(ConductorLoad, AMissingOutsideModuleFailsTheLoadAndNoJobStarts) {
  TempRoot modules_dir;
  fs::create_directories(modules_dir.at("zorvex/vod"));
  // Builds a module folder of links to the real modules with only storage.so left out, so the
  // missing file is the sole cause of the failure.
  for (const auto& entry : fs::directory_iterator(fs::path(ZORVEX_TEST_MODULE_DIR) / "zorvex/vod")) {
    if (entry.path().filename() == "storage.so") continue;
    fs::create_symlink(entry.path(), fs::path(modules_dir.at("zorvex/vod")) / entry.path().filename());
  }
  // This test loads modules into its own process, where the folder is a process-wide setting. The
  // Node tests are not touched by it, since they pass a folder to their child process.
  modules::set_module_dir(modules_dir.path());
  // Capturing starts before the load so that the final check covers everything written during it.
  testing::StderrCapture err;

  try {
    modules::load("zorvex.vod.conductor");
    FAIL() << "the load succeeded";
  } catch (const ImportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("No module named 'zorvex.vod.storage'"));
  }
  EXPECT_FALSE(modules::is_loaded("zorvex.vod.conductor"));
  // Loading is depth-first and a failure unregisters only modules whose own initialisation failed,
  // so one that had already completed stays loaded.
  EXPECT_TRUE(modules::is_loaded("zorvex.vod.refetch_runner"));  // loaded before storage
  EXPECT_FALSE(modules::is_loaded("zorvex.vod.shelf_planner_runner"));
  // Without handlers on the root logger, logging was not set up by the failed load.
  EXPECT_FALSE(logging::root().has_handlers());
  EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace zorvex
