/*
 * Checks the HTTP client end to end: what it sends, how it reads answers, and which error each
 * kind of failure raises. Most tests script answers on a FakeService, make the call, then look at
 * the response and at the requests the fake recorded. RawListener stands in where a reply must be
 * broken or a connection must hang, and run_in_child forks a process for requests that may exhaust
 * memory. Caps, redirects and the transport are set through free functions and outlive a call, so
 * a test that sets them relies on TearDown or on its own last lines to undo them.
 */
#include "platform/errors.h"
#include "platform/http.h"
#include "tests/support/fake_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

namespace zorvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;
using testing::FakeService;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Loopback traffic must never go to a proxy, whoever runs the binary.
const bool kNoProxy = [] {
  // Set while statics are initialised, before any test starts a thread, because setenv must not
  // race with readers of the environment. Both spellings are set because programs differ in which
  // they read.
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  return true;
}();

class HttpTest : public ::testing::Test {
 protected:
  // The caps and redirects belong to no object of the test, so without this a cap of 300 ms or
  // 1000 bytes would carry over into whichever test runs next.
  void TearDown() override {
    http::cap_timeouts(std::nullopt);
    http::cap_body(std::nullopt);
    http::clear_redirects();
  }
  std::string url(const std::string& target) const { return "http://" + fake.address() + target; }
  // GoogleTest builds a new fixture for each test, so recorded requests start empty every time.
  FakeService fake;
};

using testing::loopback;

// A loopback listener driven by hand, for answers no HTTP server would give.
class RawListener {
 public:
  // A backlog of 0 makes the queue fill after very few connections, which fill_backlog depends on.
  explicit RawListener(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, so parallel runs do not collide; getsockname below
    // reads back which one it was.
    sockaddr_in addr = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, backlog);
  }
  // The thread is joined before the listening socket is closed, because it may still be in accept
  // on it. After answer_once a client therefore has to connect, or the join waits.
  ~RawListener() {
    if (server_.joinable()) server_.join();
    for (int f : fillers_) ::close(f);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Accepts one connection, reads the request head, writes `reply` and closes.
  void answer_once(std::string reply) {
    // The reply is captured by value since the thread outlives this call. One call per listener:
    // assigning over a thread that is still joinable ends the program.
    server_ = std::thread([this, reply] {
      const int c = ::accept(fd_, nullptr, nullptr);
      std::string head;
      char buf[4096];
      // The head may arrive in pieces, so the whole of it is searched each time, which also finds
      // a blank line split over two reads. Reading it first matters: closing a socket with unread
      // data can reset the connection, and the client would then see a reset instead of the
      // scripted reply.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }

  // Fills the accept queue (nobody accepts), so further connection attempts go unanswered.
  bool fill_backlog() {
    for (int i = 0; i < 16; ++i) {
      // Non-blocking, so that connect returns at once and the poll below decides whether the
      // attempt was answered.
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      // Kept open until the destructor, since the queue has to stay full while the test makes its
      // own attempt.
      fillers_.push_back(c);
      const sockaddr_in addr = loopback(port_);
      ::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
      // The kernel completes a loopback handshake without any accept, so a socket becomes writable
      // almost at once while there is room. Silence for 200 ms means there is none.
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0) return true;  // this one hangs: the queue is full
    }
    // All sixteen attempts were answered, so a connect would not hang and the caller cannot go on.
    return false;
  }

 private:
  int fd_ = -1;
  // In host byte order, as ntohs left it.
  int port_ = 0;
  std::thread server_;
  std::vector<int> fillers_;
};

// The count includes the entries for the directory itself and its parent and the descriptor
// opendir uses. These are the same each time, so only the difference between two calls means
// anything.
std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

struct ChildRun {
  // It stays -1 if no child could be run.
  int status;  // as waitpid gives it
  std::string report;
};

// Runs `body` in a forked child whose address space may grow by `headroom` bytes only, so that a
// request there can run out of memory or leak descriptors without touching this process; what
// `body` returns comes back through a pipe.
ChildRun run_in_child(std::size_t headroom, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {-1, "no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::alarm(60);  // a runaway child ends on its own
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // sanitizers' shadow memory needs the address space
    // The first number in statm is the size of the whole address space in pages, which is what
    // RLIMIT_AS limits.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // The limit is what is mapped already plus the headroom. With 10000 pages of 4096 bytes and 64
    // MiB it is 40960000 + 67108864 = 108068864 bytes.
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + headroom;
    // Soft and hard limit are equal, so nothing in an unprivileged child can raise it again.
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_AS, &rl);
#endif
    const std::string report = body();
    // A plain write, because _exit flushes no stdio buffers. It also runs no destructors, which
    // would otherwise act on the child's copies of the parent's fixtures.
    [[maybe_unused]] auto written = ::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end above; otherwise the loop below would never see end of
  // file. A child killed early just leaves a shorter report.
  ChildRun run{-1, ""};
  char buf[4096];
  // The pipe is drained before waitpid, so a child with a long report cannot block on a full pipe
  // while the parent waits for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) run.report.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

// What a request that must fail left behind: its error, and whether descriptors were kept open.
std::string failed_request_report(const std::string& target) {
  const std::size_t before = open_descriptors();
  std::string what = "no error";
  try {
    // Ten seconds is well inside the child's alarm of 60, so a stalled request is reported as an
    // error and not as a killed child.
    http::get(target, http::timeout(10));
  } catch (const RequestFailure& e) {
    what = std::string(e.kind()) + ": " + e.what();
  } catch (const std::bad_alloc& e) {
    what = "std::bad_alloc";
  }
  // Counted after the handlers have ended, when the exception and anything it owned are gone.
  const std::size_t after = open_descriptors();
  // Two lines that callers compare word for word: the error, then the verdict on descriptors.
  return what + "\n" +
         (after == before ? "no descriptor left open"
                          : "descriptors " + std::to_string(before) + " -> " + std::to_string(after));
}

TEST_F(HttpTest, StatusCheckRaisesFrom400To599WithTheResponse) {
  struct Case {
    const char* name;
    int status;
    std::string error_text;  // empty: passes the check
  };
  const Case cases[] = {
      {"ok", 200, ""},
      {"no content", 204, ""},
      {"redirect status is no error", 302, ""},
      {"conflict", 409, "409 Client Error: Conflict for url: "},
      {"server error", 500, "500 Server Error: Internal Server Error for url: "},
      {"unavailable", 503, "503 Server Error: Service Unavailable for url: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/status/" + std::to_string(c.status);
    testing::Answer answer = testing::json_answer(c.status, R"({"detail": "busy"})");
    // An extra header, looked for again below on the response that the error carries.
    answer.headers = {{"X-Reason", "queue"}};
    fake.on("GET", path, answer);
    const http::Response r = http::get(url(path), http::timeout(5));
    EXPECT_EQ(r.status_code, c.status);
    if (c.error_text.empty()) {
      EXPECT_NO_THROW(r.raise_for_status());
      continue;
    }
    try {
      r.raise_for_status();
      ADD_FAILURE() << "no error raised";
    } catch (const HttpStatusError& e) {
      // For 409 the whole text is "409 Client Error: Conflict for url: " followed by the address
      // requested.
      EXPECT_EQ(std::string(e.what()), c.error_text + url(path));
      // An assertion, because the lines below dereference the pointer.
      ASSERT_NE(e.response(), nullptr);
      EXPECT_EQ(e.response()->status_code, c.status);
      EXPECT_EQ(e.response()->text, R"({"detail": "busy"})");
      EXPECT_EQ(e.response()->json()["detail"], "busy");
      EXPECT_THAT(e.response()->headers, ::testing::Contains(Pair("X-Reason", "queue")));
    }
  }
}

TEST(HttpStatus, CheckBoundaries) {
  // Both ends of the range count as errors: 400 and 599 raise, their neighbours 399 and 600 do
  // not.
  for (const long status : {100L, 399L, 400L, 599L, 600L}) {
    SCOPED_TRACE(status);
    http::Response r;
    r.status_code = status;
    r.url = "http://localhost:6000/files";
    if (status >= 400 && status <= 599) {
      EXPECT_THROW(r.raise_for_status(), HttpStatusError);
    } else {
      EXPECT_NO_THROW(r.raise_for_status());
    }
  }
}

TEST_F(HttpTest, ResponseKeepsReasonAndHeadersInOrder) {
  testing::Answer answer = testing::text_answer(200, "plain words");
  answer.headers = {{"X-First", "1"}, {"X-Second", "2"}};
  fake.on("GET", "/h", answer);
  const http::Response r = http::get(url("/h"), http::timeout(5));
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.text, "plain words");
  EXPECT_EQ(r.url, url("/h"));
  // Only the X- headers are compared, so whatever else the answer carries does not matter.
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers)
    if (k.starts_with("X-")) names.push_back(k + "=" + v);
  EXPECT_THAT(names, ElementsAre("X-First=1", "X-Second=2"));
}

TEST_F(HttpTest, BodyThatIsNotJsonIsARequestFailure) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {{"text", "<html>oops</html>"},
                        {"empty", ""},
                        {"cut object", R"({"a": )"},
                        // Deep enough to overflow the parser's stack if it were handed over.
                        {"nested 100000 deep", std::string(100000, '[') + std::string(100000, ']')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("GET", "/j", testing::text_answer(200, c.body));
    // Fetching succeeds whatever the body holds; the failure comes only when json() is asked to
    // decode it.
    const http::Response r = http::get(url("/j"), http::timeout(5));
    try {
      r.json();
      ADD_FAILURE() << "no error raised";
    } catch (const RequestFailure& e) {
      EXPECT_STREQ(e.kind(), "InvalidJson");
      EXPECT_THAT(e.what(), HasSubstr(url("/j")));
    }
  }
}

TEST_F(HttpTest, DeepButBoundedNestingAndBracketsInTextsStillDecode) {
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  // The text holds nine brackets and an escaped quote. A depth check that took the quote for the
  // end of the text would count the closing brackets after it as structure.
  const std::string brackets = R"({"name": "[[[{{{\"]]]"})";
  for (const std::string& body : {deep, brackets}) {
    fake.on("GET", "/j", testing::json_answer(200, body));
    EXPECT_EQ(http::get(url("/j"), http::timeout(5)).json(), Json::parse(body));
  }
}

TEST_F(HttpTest, BodyUpToTheCapIsKeptAndOneByteMoreFails) {
  http::cap_body(1000);
  fake.on("GET", "/at", testing::text_answer(200, std::string(1000, 'a')));
  fake.on("GET", "/past", testing::text_answer(200, std::string(1001, 'a')));
  EXPECT_EQ(http::get(url("/at"), http::timeout(5)).text.size(), 1000u);
  try {
    http::get(url("/past"), http::timeout(5));
    ADD_FAILURE() << "no error raised";
  } catch (const RequestFailure& e) {
    // The general kind, not a connection failure or a time-out: the server answered, but with too
    // much.
    EXPECT_STREQ(e.kind(), "RequestFailure");
    EXPECT_EQ(std::string(e.what()), "response body larger than 1000 bytes: " + url("/past"));
  }
}

TEST_F(HttpTest, EndlessBodyStopsAtTheCapAndLeavesNoDescriptorOpen) {
  fake.on("GET", "/endless", testing::endless_answer(std::string(4096, 'x')));
  const std::string target = url("/endless");
  // The headroom of 512 MiB is far above the cap of 1 MiB, so it is the cap that ends the transfer
  // and not a lack of memory.
  const ChildRun run = run_in_child(512u << 20, [&] {
    // Set inside the child, so the parent's cap stays as it was.
    http::cap_body(1u << 20);
    return failed_request_report(target);
  });
  // Tells a normal end from a child killed by its alarm or by a crash, whose report could not be
  // relied on.
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
  EXPECT_EQ(run.report, "RequestFailure: response body larger than 1048576 bytes: " + target +
                            "\nno descriptor left open");
}

TEST_F(HttpTest, RunningOutOfMemoryInsideTheTransferIsRaisedAfterIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The skip returns from the test. Under a sanitizer run_in_child sets no limit, and the endless
  // body would then have nothing to run into.
  GTEST_SKIP() << "an address-space limit cannot be combined with a sanitizer's shadow memory";
#endif
  fake.on("GET", "/endless", testing::endless_answer(std::string(4096, 'x')));
  const std::string target = url("/endless");
  // No cap is set here, so the body grows until the 64 MiB are used up. The failed allocation has
  // to come out of get as std::bad_alloc, with the connection's descriptors released.
  const ChildRun run = run_in_child(64u << 20, [&] { return failed_request_report(target); });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
  EXPECT_EQ(run.report, "std::bad_alloc\nno descriptor left open");
}

TEST_F(HttpTest, RecordedRequestIsExactlyWhatWasSent) {
  fake.on("POST", "/schedules", testing::json_answer(201, "{}"));
  Json body = Json::object();
  // The null member must be sent as null and not dropped.
  body["schedules"] = Json::array({{{"vod_id", "b"}, {"title_metadata", nullptr}, {"status", "WAITING"}}});
  // Added second and expected second in the body text below. Sorted keys would put "after" before
  // "schedules", so this shows that insertion order is kept.
  body["after"] = 1;
  http::post(url("/schedules?download_type=image-only&x=a%20b"), http::timeout(5), body,
             {{"uuid", "node-7"}, {"hostname", "edge-1"}});
  // Only the first path has a scripted answer. The fake records the other calls all the same, and
  // they raise nothing, because a status becomes an error only through raise_for_status.
  http::get(url("/files"), http::timeout(5), {{"uuid", "u"}});
  http::del(url("/schedules/cleanup?status=FAILED"), http::timeout(5));
  http::post(url("/schedule-all?location=cloud"), http::timeout(5));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  const auto& p = requests[0];
  EXPECT_EQ(p.method, "POST");
  EXPECT_EQ(p.path, "/schedules");
  // The query arrives as written: the blank stays %20 and is neither decoded nor escaped again.
  EXPECT_EQ(p.query, "download_type=image-only&x=a%20b");
  EXPECT_EQ(p.body, R"({"schedules":[{"vod_id":"b","title_metadata":null,"status":"WAITING"}],"after":1})");
  EXPECT_EQ(p.header("Content-Type"), "application/json");
  // With no Expect header the client does not wait for an interim answer before it sends the body.
  EXPECT_FALSE(p.has_header("Expect"));
  // The client's own headers are left out, and the two given ones must keep their order.
  std::vector<std::string> custom;
  for (const auto& [k, v] : p.headers)
    if (k == "uuid" || k == "hostname") custom.push_back(k + ": " + v);
  EXPECT_THAT(custom, ElementsAre("uuid: node-7", "hostname: edge-1"));

  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("uuid"), "u");
  EXPECT_FALSE(requests[1].has_header("Content-Type"));
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].query, "status=FAILED");
  EXPECT_EQ(requests[2].body, "");
  // A POST without a body carries no content type at all, not a form type.
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].body, "");
  EXPECT_FALSE(requests[3].has_header("Content-Type"));
  // The length is still stated, so the server knows at once that no body follows.
  EXPECT_EQ(requests[3].header("Content-Length"), "0");
  EXPECT_THAT(fake.request_lines(),
              ElementsAre("POST /schedules?download_type=image-only&x=a%20b", "GET /files",
                          "DELETE /schedules/cleanup?status=FAILED", "POST /schedule-all?location=cloud"));
}

TEST_F(HttpTest, BodyWrittenAsJsonTextIsSentAsAJsonBodyIs) {
  fake.on("POST", "/schedules", testing::json_answer(201, "{}"));
  // The letter outside ASCII checks that both ways send the same bytes for it.
  const Json body = {{"schedules", Json::array({{{"vod_id", "é"}}})}};
  http::post(url("/schedules"), http::timeout(5), body, {{"uuid", "n"}});
  http::post(url("/schedules"), http::timeout(5), http::JsonText{body.dump()}, {{"uuid", "n"}});
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, requests[0].body);
  // Comparing all headers covers the content type and the length as well as the given one.
  EXPECT_EQ(requests[1].headers, requests[0].headers);
}

TEST(HttpTransport, InProcessTransportAnswersUntilCleared) {
  std::vector<std::string> seen;
  // The lambda holds a reference to seen, so it must be taken out again before this test returns.
  http::set_transport([&](const http::Request& r) {
    // A request without a body adds an empty text here, hence the blank at the end of the expected
    // GET line.
    seen.push_back(r.method + " " + r.url + " " + r.json_text.value_or(""));
    http::Response response;
    response.status_code = 200;
    response.url = r.url;
    response.text = R"({"ok": true})";
    return response;
  });
  EXPECT_EQ(http::get("http://localhost:6000/files", http::timeout(5)).json()["ok"], true);
  http::post("http://localhost:6000/schedules", http::timeout(5), http::JsonText{"[1]"});
  EXPECT_THAT(seen, ElementsAre("GET http://localhost:6000/files ", "POST http://localhost:6000/schedules [1]"));
  // An empty function brings back real connections. The refused port proves it: the fake transport
  // would have answered with 200.
  http::set_transport({});
  EXPECT_THROW(http::get("http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/", http::timeout(5)),
               ConnectionFailure);
}

TEST_F(HttpTest, HeaderThatCouldSplitTheRequestIsRefused) {
  // Sent as it stands, the line break would end the uuid header and start a second one of the
  // value's own making.
  EXPECT_THROW(http::get(url("/files"), http::timeout(5), {{"uuid", "x\r\nX-Injected: 1"}}), RequestFailure);
  // Nothing arrived, so the check happens before any byte is sent.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpTest, RedirectReachesTheFakeAndKeepsTheHostHeader) {
  fake.on("GET", "/files", testing::json_answer(200, "[]"));
  http::redirect("localhost:6000", fake.address());
  const http::Response r = http::get("http://localhost:6000/files", http::timeout(5));
  EXPECT_EQ(r.status_code, 200);
  EXPECT_EQ(r.url, "http://localhost:6000/files");
  ASSERT_EQ(fake.requests().size(), 1u);
  // The connection goes to the fake, but the request still names the host of the original address,
  // as does the response's url.
  EXPECT_EQ(fake.requests()[0].header("Host"), "localhost:6000");
}

TEST_F(HttpTest, RefusedPortIsAConnectionFailure) {
  const std::string target = "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/files";
  try {
    http::get(target, http::timeout(5));
    ADD_FAILURE() << "no error raised";
  } catch (const ConnectionFailure& e) {
    // What follows the bracket is left open, as it may depend on the system.
    EXPECT_THAT(e.what(), StartsWith("Connection refused: GET " + target + " ("));
  }
}

TEST(HttpBrokenServer, EmptyOrCutRepliesAreConnectionFailures) {
  struct Case {
    const char* name;
    std::string reply;
    std::string message_start;
  };
  // The first server closes without sending a byte. The second announces 50 bytes and sends 5, so
  // the client can tell that the body is incomplete.
  const Case cases[] = {
      {"empty reply", "", "Empty reply from server: GET "},
      {"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\":", "Response cut short: GET "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new listener for each case, since each answers one connection only.
    RawListener server;
    server.answer_once(c.reply);
    try {
      http::get(server.url(), http::timeout(5));
      ADD_FAILURE() << "no error raised";
    } catch (const ConnectionFailure& e) {
      EXPECT_THAT(e.what(), StartsWith(c.message_start + server.url()));
    }
  }
}

TEST_F(HttpTest, StalledAnswerUnderCappedTimeoutIsAReadTimeout) {
  fake.on("GET", "/slow", testing::stall_answer(10s));
  // The cap wins over the 60 seconds asked for below, and the message names the capped value: 300
  // ms become "0.3 s".
  http::cap_timeouts(300ms);
  const auto began = Clock::now();
  try {
    http::get(url("/slow"), http::timeout(60));
    ADD_FAILURE() << "no error raised";
  } catch (const Timeout& e) {
    EXPECT_EQ(e.phase(), Timeout::Phase::Read);
    EXPECT_STREQ(e.kind(), "ReadTimeout");
    EXPECT_EQ(std::string(e.what()), "Read timed out after 0.3 s: GET " + url("/slow"));
  }
  const auto waited = Clock::now() - began;
  // The lower bound shows that the client did wait its time and did not fail early for another
  // reason.
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);  // the time-out, not the end of the stall
  // A single request shows that a time-out is not followed by a second attempt.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(HttpTest, ReadTimeoutOfAPairIsTheReadHalf) {
  fake.on("DELETE", "/schedules/cleanup", testing::stall_answer(10s));
  try {
    // The last pair is the connect time-out, then the read time-out. The fake accepts at once, so
    // only the 0.25 seconds can run out.
    http::send({"DELETE", url("/schedules/cleanup?status=FAILED"), {}, std::nullopt, {10, 0.25}});
    ADD_FAILURE() << "no error raised";
  } catch (const Timeout& e) {
    EXPECT_EQ(e.phase(), Timeout::Phase::Read);
    EXPECT_THAT(e.what(), StartsWith("Read timed out after 0.25 s: DELETE "));
  }
}

TEST(HttpConnect, UnansweredConnectIsAConnectTimeout) {
  RawListener server(0);
  // Without a full queue the connect would succeed, and the test would wait for the read time-out
  // of 60 seconds.
  ASSERT_TRUE(server.fill_backlog());
  try {
    // Here the connect half is the short one, so the phase in the error shows which half was
    // applied.
    http::send({"GET", server.url(), {}, std::nullopt, {0.3, 60}});
    ADD_FAILURE() << "no error raised";
  } catch (const Timeout& e) {
    EXPECT_EQ(e.phase(), Timeout::Phase::Connect);
    EXPECT_STREQ(e.kind(), "ConnectTimeout");
    EXPECT_EQ(std::string(e.what()), "Connect timed out after 0.3 s: GET " + server.url());
  }
}

TEST_F(HttpTest, ManyThreadsAtOnce) {
  fake.on("POST", "/n", testing::json_answer(200, R"({"ok": true})"));
  constexpr int kThreads = 16, kEach = 8;
  std::vector<std::thread> threads;
  // Atomic because all threads count into it; checks are made after the joins, on the main thread.
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied, since the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const Json body = {{"thread", t}, {"i", i}};
        const http::Response r = http::post(url("/n"), http::timeout(10), body);
        if (r.status_code == 200 && r.json()["ok"] == true) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, kThreads * kEach);
  const auto requests = fake.requests();
  // 16 threads with 8 requests each make 128, none lost and none recorded twice.
  ASSERT_EQ(requests.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& r : requests) EXPECT_EQ(r.header("Content-Type"), "application/json");
}

TEST(HttpEscape, QueryValues) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // A blank becomes %20 and not a plus sign. Text outside ASCII is escaped byte by byte, so a
  // letter of two bytes gives two escapes with upper-case digits.
  const Case cases[] = {
      {"unreserved stay", "AZaz09-._~", "AZaz09-._~"},
      {"reserved and blank", "a b&c=d/e?", "a%20b%26c%3Dd%2Fe%3F"},
      {"utf-8", "\xC3\xA9", "%C3%A9"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::escape(c.in), c.out);
  }
}

}  // namespace
}  // namespace zorvex
