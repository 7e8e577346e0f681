/*
 * Serves scripted HTTP answers on loopback and records the requests it handles. Relay threads on
 * the public port note each request's header lines under their upstream port number, then forward
 * the bytes to an inner httplib server. Its handler collects the note, stores the record and
 * builds the answer. Scripts, records and noted heads share one mutex. Shutdown reaches the
 * polling loops through an eventfd and the httplib handlers through an atomic flag.
 */
#include "tests/support/fake_service.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace zorvex::testing {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

namespace {

constexpr auto kStallSlice = std::chrono::milliseconds(10);
constexpr int kBacklog = 512;

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back into
// port_out. The socket is bound but not yet listening, and the caller must close it.
int loopback_socket(int* port_out) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind: " + std::string(std::strerror(errno)));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port_out = ntohs(addr.sin_port);
  return fd;
}

// For a relay's upstream socket this is the same number httplib reports as remote_port, which ties
// the two sides together.
int local_port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  // Blank input stops here, because substr throws when its start is npos.
  if (first == std::string_view::npos) return "";
  const auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// The header lines of a request head, in the order sent.
std::vector<Header> parse_head(std::string_view head) {
  std::vector<Header> out;
  auto pos = head.find("\r\n");  // skip the request line
  while (pos != std::string_view::npos) {
    const auto start = pos + 2;
    // In "GET / HTTP/1.1\r\nA: 1\r\n\r\n" the first pass reads "A: 1". The second starts on the
    // closing \r\n, finds it at once, gets an empty line and stops, so body bytes are never
    // parsed.
    pos = head.find("\r\n", start);
    const auto line = head.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return out;
}

// send() may accept only part of the data, so this loops until everything has gone; false means
// the connection failed midway.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and by default end the
    // test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool status_has_body(int status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

Answer json_answer(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer text_answer(int status, std::string body) {
  Answer a = json_answer(status, std::move(body));
  a.content_type = "text/plain";
  return a;
}

Answer stall_answer(std::chrono::milliseconds stall) {
  Answer a;
  a.stall = stall;
  return a;
}

// The chunk must not be empty: handle() takes an empty one to mean an ordinary answer.
Answer endless_answer(std::string chunk) {
  Answer a;
  a.endless_chunk = std::move(chunk);
  return a;
}

// Names match without regard to case and the first match wins. A missing header and an empty one
// both give "", so has_header() is needed to tell them apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
  return false;
}

// httplib keeps headers in a sorted map, which loses the order they came in. So the public port
// is a small relay: it notes each request head's header lines as sent, then passes the bytes
// through to httplib, which does the HTTP work. Each connection carries one request (httplib
// closes after one), so the relay's upstream port names the request in the handler.
struct FakeService::Impl {
  httplib::Server server;
  std::thread server_thread;
  int inner_port = 0;

  int public_fd = -1;
  int public_port = 0;
  int wake_fd = -1;  // readable once stopping
  std::thread accept_thread;
  // Kept in a std::list because each relay thread holds a pointer to its own entry, which must
  // stay valid while others are added or erased.
  struct Relay {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Relay> relays;  // touched by the accept thread, then by stop() after it ends

  // Checked by stalled and endless answers, which run on httplib's threads and do not poll
  // wake_fd.
  std::atomic<bool> quit{false};
  bool stopped = false;

  // Guards scripts, requests and heads_by_port.
  mutable std::mutex mutex;
  struct Script {
    std::vector<Answer> answers;
    // Index of the next answer; it stops at answers.size(), where the last answer repeats.
    size_t next = 0;
  };
  std::map<std::pair<std::string, std::string>, Script> scripts;
  std::vector<RecordedRequest> requests;
  // Keyed by the local port of the relay's upstream socket.
  std::map<int, std::vector<Header>> heads_by_port;

  void start();
  void accept_loop();
  void relay(int client_fd, Relay* self);
  void handle(const httplib::Request& req, httplib::Response& res);
  bool wait_stall(std::chrono::milliseconds stall) const;
  void stop();
};

void FakeService::Impl::start() {
  server.set_keep_alive_max_count(1);
  server.set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // The patterns match every path, so unscripted requests also reach handle() and get recorded.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  // httplib listens with a backlog of 5, which a burst of parallel requests overflows (each
  // dropped connection then waits a second for its retry); Linux lets a second listen() raise it.
  int inner_fd = -1;
  // This callback runs inside bind_to_any_port and exposes the listening descriptor. It replaces
  // httplib's default callback, hence the explicit call to the default options.
  server.set_socket_options([&inner_fd](socket_t sock) {
    httplib::default_socket_options(sock);
    inner_fd = sock;
  });
  inner_port = server.bind_to_any_port("127.0.0.1");
  if (inner_port <= 0) throw std::runtime_error("fake service: cannot bind");
  ::listen(inner_fd, kBacklog);
  server_thread = std::thread([this] { server.listen_after_bind(); });

  // Must exist before the accept thread starts, since that thread and its relays poll it.
  wake_fd = ::eventfd(0, EFD_CLOEXEC);
  public_fd = loopback_socket(&public_port);
  if (::listen(public_fd, kBacklog) != 0) throw std::runtime_error("fake service: cannot listen");
  accept_thread = std::thread([this] { accept_loop(); });
}

void FakeService::Impl::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{public_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Nobody reads wake_fd, so one write keeps it readable and wakes every loop that polls it.
    if (fds[1].revents) return;
    const int client = ::accept4(public_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Reaps finished relays at each new connection, so the list does not grow for the whole run.
    for (auto it = relays.begin(); it != relays.end();) {
      if (it->done) {
        it->thread.join();
        it = relays.erase(it);
      } else {
        ++it;
      }
    }
    Relay& r = relays.emplace_back();
    r.thread = std::thread([this, client, &r] { relay(client, &r); });
  }
}

void FakeService::Impl::relay(int client, Relay* self) {
  int upstream = -1;
  int noted_port = -1;
  auto finish = [&] {
    if (noted_port >= 0) {
      // A head that httplib never handled must not be found by a later connection on that port.
      std::lock_guard lock(mutex);
      heads_by_port.erase(noted_port);
    }
    if (upstream >= 0) ::close(upstream);
    ::close(client);
    // Set last, so that the accept thread's join() has almost nothing left to wait for.
    self->done = true;
  };
  // Gather the head before connecting upstream, so its headers are noted before httplib's
  // handler can look for them.
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return finish();
    if (fds[1].revents) return finish();
    if (!fds[0].revents) continue;
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return finish();
    head.append(buf, static_cast<size_t>(n));
  }
  upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = loopback(inner_port);
  if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return finish();
  const int one = 1;
  ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  {
    // The upstream port is known only after connect, and the head must be noted before the first
    // byte is sent, or the handler could run without finding it.
    std::lock_guard lock(mutex);
    noted_port = local_port_of(upstream);
    heads_by_port[noted_port] = parse_head(head);
  }
  // The gathered bytes may run past the blank line into the body; they are all forwarded here.
  if (!send_all(upstream, head.data(), head.size())) return finish();

  // Pump both ways until both directions are closed.
  bool client_open = true, upstream_open = true;
  while (client_open || upstream_open) {
    // poll() ignores negative descriptors and reports no events for them, so a closed direction
    // drops out.
    pollfd fds[3] = {{client_open ? client : -1, POLLIN, 0}, {upstream_open ? upstream : -1, POLLIN, 0},
                     {wake_fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) break;
    if (client_open && fds[0].revents) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0 || !send_all(upstream, buf, static_cast<size_t>(n))) {
        // Passes the client's end of input on as a half-close, leaving the other direction open
        // for the response.
        client_open = false;
        ::shutdown(upstream, SHUT_WR);
        if (n < 0) break;
      }
    }
    if (upstream_open && fds[1].revents) {
      const ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
      if (n <= 0 || !send_all(client, buf, static_cast<size_t>(n))) {
        upstream_open = false;
        ::shutdown(client, SHUT_WR);
        if (n < 0) break;
      }
    }
  }
  finish();
}

// Sleeps in short slices so that stopping is noticed within about one slice; false means the wait
// was cut short.
bool FakeService::Impl::wait_stall(std::chrono::milliseconds stall) const {
  const auto until = std::chrono::steady_clock::now() + stall;
  while (std::chrono::steady_clock::now() < until) {
    if (quit) return false;
    std::this_thread::sleep_for(kStallSlice);
  }
  return true;
}

void FakeService::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  const auto q = req.target.find('?');
  // "/a?x=1" gives path "/a" and query "x=1". Without a '?', q is npos and substr takes the whole
  // target.
  rec.path = req.target.substr(0, q);
  rec.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  rec.body = req.body;

  Answer answer = json_answer(404, R"({"error": "not scripted"})");
  {
    std::lock_guard lock(mutex);
    if (auto h = heads_by_port.find(req.remote_port); h != heads_by_port.end()) {
      rec.headers = std::move(h->second);
      // Ports get reused, so a note is consumed by the request it belongs to.
      heads_by_port.erase(h);
    } else {
      rec.headers.assign(req.headers.begin(), req.headers.end());
    }
    if (auto s = scripts.find({rec.method, rec.path}); s != scripts.end() && !s->second.answers.empty()) {
      Script& script = s->second;
      // With two answers, requests get answers 0, 1, 1, 1: next climbs to 2 and stays there, and
      // min() caps the index at 1. The check for an empty list keeps size() - 1 from wrapping.
      answer = script.answers[std::min(script.next, script.answers.size() - 1)];
      if (script.next < script.answers.size()) ++script.next;
    }
    // Recorded before any stall, so a test can see the request while its answer is still pending.
    requests.push_back(std::move(rec));
  }
  if (answer.stall.count() > 0 && !wait_stall(answer.stall)) return;
  res.status = answer.status;
  for (const auto& [k, v] : answer.headers) res.set_header(k, v);
  if (!answer.endless_chunk.empty()) {
    // The provider never reports completion, so the body runs until quit is set or a write fails.
    // It copies the chunk because answer is gone once handle() returns.
    res.set_chunked_content_provider(answer.content_type, [this, chunk = answer.endless_chunk](
                                                              size_t, httplib::DataSink& sink) {
      return !quit && sink.write(chunk.data(), chunk.size());
    });
  } else if (status_has_body(answer.status)) {
    res.set_content(answer.body, answer.content_type.c_str());
  }
}

void FakeService::Impl::stop() {
  if (stopped) return;
  stopped = true;
  // Set before the relays are joined, so stalled and endless handlers begin to finish too.
  quit = true;
  const uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
  // The accept thread must end first; after that no relay can be added while the list is joined
  // and cleared.
  if (accept_thread.joinable()) accept_thread.join();
  for (auto& r : relays) r.thread.join();
  relays.clear();
  ::close(public_fd);
  // stop() before the listener runs would be lost, and join would hang.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.stop();
  if (server_thread.joinable()) server_thread.join();
  ::close(wake_fd);
}

FakeService::FakeService() : impl_(std::make_unique<Impl>()) { impl_->start(); }

FakeService::~FakeService() { stop(); }

int FakeService::port() const { return impl_->public_port; }

std::string FakeService::address() const { return "127.0.0.1:" + std::to_string(port()); }

void FakeService::on(const std::string& method, const std::string& path, std::vector<Answer> answers) {
  std::lock_guard lock(impl_->mutex);
  // Scripting the same method and path again replaces the old answers and starts from the first.
  impl_->scripts[{method, path}] = Impl::Script{std::move(answers), 0};
}

void FakeService::on(const std::string& method, const std::string& path, Answer answer) {
  on(method, path, std::vector<Answer>{std::move(answer)});
}

// Returns a copy taken under the lock, so callers can walk it while more requests arrive.
std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<std::string> FakeService::request_lines() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// Scripts keep their position; only the records go.
void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

void FakeService::stop() { impl_->stop(); }

// Takes a kernel-picked port and closes the socket without ever listening on it.
int refused_port() {
  int port = 0;
  ::close(loopback_socket(&port));
  return port;
}

}  // namespace zorvex::testing
