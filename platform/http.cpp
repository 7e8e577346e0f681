/*
 * Sends each HTTP request on a libcurl handle of its own and turns the outcome into a Response or
 * an exception. send() builds the headers and options, then perform() drives the transfer while
 * the callbacks fill a Transfer on send()'s stack. The two time-outs are kept apart: libcurl
 * limits the connect phase, and on_progress looks for silence once on_prereq has marked the
 * connection as made. Redirects, caps and the in-process transport are process-wide, sit behind
 * one mutex and are read as a request starts, so changing them does not affect a transfer under
 * way.
 */
#include "platform/http.h"

#include "platform/errors.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

namespace zorvex::http {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Guards the redirects, both caps and the transport below. It is not recursive: helpers that lock
// it themselves, such as body_limit() and effective_ms(), must not be called while it is held.
std::mutex& seam_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::string>& redirects() {
  static std::map<std::string, std::string> r;
  return r;
}
std::optional<milliseconds>& timeout_cap() {
  static std::optional<milliseconds> cap;
  return cap;
}
std::optional<std::size_t>& body_cap() {
  static std::optional<std::size_t> cap;
  return cap;
}

// Far above any real answer; it only stops a body that would otherwise grow without end.
constexpr std::size_t kMaxBodyBytes = std::size_t{256} << 20;

std::size_t body_limit() {
  std::lock_guard lock(seam_mutex());
  // A cap can only lower the limit; one above kMaxBodyBytes has no effect.
  return body_cap() ? std::min(*body_cap(), kMaxBodyBytes) : kMaxBodyBytes;
}

Transport& transport_seam() {
  static Transport transport;
  return transport;
}
// Read on every request: a flag spares the lock while no transport is set.
std::atomic<bool>& transport_set() {
  static std::atomic<bool> set{false};
  return set;
}

milliseconds effective_ms(double seconds) {
  // Rounds to whole milliseconds but never below 1, because libcurl reads a connect time-out of 0
  // as its own long default. So 0.25 s gives 250 ms and 0.0001 s gives 1 ms; a cap of 0 also ends
  // up as 1 ms.
  milliseconds ms{std::max<long long>(1, std::llround(seconds * 1000.0))};
  std::lock_guard lock(seam_mutex());
  if (timeout_cap() && *timeout_cap() < ms) ms = std::max(milliseconds{1}, *timeout_cap());
  return ms;
}

std::string seconds_text(milliseconds ms) {
  char buf[32];
  // "%g" drops trailing zeros: 250 ms reads "0.25" and 5000 ms reads "5".
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

// Header text that could start a new header line would let outside values rewrite the request.
bool safe_header_text(const std::string& text) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the string
  // would end before it.
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// On failure libcurl leaves the old list intact and `list` still owns it. On success the returned
// head is usually the same pointer, so ownership is released before the reset; otherwise the reset
// would free the list just grown.
void append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw RequestFailure("Out of memory building request headers");
  list.release();
  list.reset(grown);
}

Slist connect_to_list() {
  Slist list;
  std::lock_guard lock(seam_mutex());
  // libcurl expects "host:port:to_host:to_port", so "a.test:80" sent to "localhost:7000" becomes
  // "a.test:80:localhost:7000". With no redirects the list stays null and send() skips the option.
  for (const auto& [from, to] : redirects()) append(list, from + ":" + to);
  return list;
}

// What one transfer learns while it runs; the callbacks see it through their user pointer.
struct Transfer {
  Response response;
  milliseconds read_limit{0};
  std::size_t body_limit = 0;
  bool connected = false;
  bool read_timed_out = false;
  bool body_too_large = false;
  // An exception thrown inside a callback, kept until libcurl has returned: it must never
  // unwind through libcurl's frames, which would skip its clean-up.
  std::exception_ptr error;
  Clock::time_point last_activity{};
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;

  void moved() { last_activity = Clock::now(); }

  // How long the driving loop may sleep before the silence check must run again.
  int poll_wait_ms() const {
    if (!connected) return 1000;
    // The cast drops fractions, so one millisecond is added to wake after the limit and not just
    // before it. With a 250 ms limit and 100.4 ms of silence, 149.6 ms are left, cut to 149, and
    // the wait is 150 ms. A limit already passed gives the minimum of 1.
    auto left = std::chrono::duration_cast<milliseconds>(last_activity + read_limit - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000));
  }
};

// Runs a callback's work, turning any exception into `abort_value` for libcurl.
template <typename R, typename Work>
R guarded(void* user, R abort_value, Work&& work) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    return work(*t);
  } catch (...) {
    // Kept in the Transfer, from which send() rethrows it after perform() has returned.
    t->error = std::current_exception();
    return abort_value;
  }
}

// libcurl calls this once the connection is ready and before the request goes out, so the silence
// clock starts here and connecting does not use up the read time-out.
int on_prereq(void* user, char*, char*, int, int) {
  return guarded(user, CURL_PREREQFUNC_ABORT, [](Transfer& t) {
    t.connected = true;
    t.moved();
    return CURL_PREREQFUNC_OK;
  });
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  return guarded(user, 1, [&](Transfer& t) {
    // Until then libcurl's connect time-out is in charge.
    if (!t.connected) return 0;
    // Uploaded bytes count as activity too, so a large request body does not trip the read
    // time-out while it is still moving.
    if (dlnow != t.last_dl || ulnow != t.last_ul) {
      t.last_dl = dlnow;
      t.last_ul = ulnow;
      t.moved();
      return 0;
    }
    if (Clock::now() - t.last_activity >= t.read_limit) {
      // The flag tells raise_failure() that this abort was a time-out, since libcurl reports any
      // callback abort with the same code.
      t.read_timed_out = true;
      return 1;  // aborts the transfer
    }
    return 0;
  });
}

// Any count other than the one handed in aborts the transfer.
constexpr size_t kAbortWrite = 0;

size_t on_body(char* data, size_t size, size_t count, void* user) {
  return guarded(user, kAbortWrite, [&](Transfer& t) {
    t.moved();
    const size_t n = size * count;
    // Each accepted piece fits the limit, so the subtraction cannot wrap, whereas adding the two
    // sizes could. With a limit of 10 and 8 bytes held, a piece of 3 exceeds the 2 left and is
    // refused whole.
    if (n > t.body_limit - t.response.text.size()) {
      t.body_too_large = true;
      return kAbortWrite;
    }
    t.response.text.append(data, n);
    return n;
  });
}

std::string trim_ows(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// Gets one header line per call, line ending included. "HTTP/1.1 404 Not Found" splits at its
// first two spaces into status 404 and reason "Not Found"; a line without a reason leaves it
// empty. The blank line that ends the headers has no colon and matches no branch.
void take_header(Transfer& t, std::string_view line) {
  t.moved();
  Response& r = t.response;
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue, say) starts the response afresh.
    r.headers.clear();
    r.reason.clear();
    r.status_code = 0;
    const auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      const auto rest = line.substr(sp1 + 1);
      const auto sp2 = rest.find(' ');
      r.status_code = std::strtol(std::string(rest.substr(0, sp2)).c_str(), nullptr, 10);
      if (sp2 != std::string_view::npos) r.reason = trim_ows(rest.substr(sp2 + 1));
    }
  } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    // An indented line continues the previous header's value, joined by one space.
    if (!r.headers.empty()) r.headers.back().second += " " + trim_ows(line);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon only, so values may hold more of them. Repeated names stay
    // separate entries in the order received.
    r.headers.emplace_back(std::string(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  return guarded(user, kAbortWrite, [&](Transfer& t) {
    take_header(t, std::string_view(data, size * count));
    return size * count;
  });
}

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Takes the easy handle off its multi handle on every way out, before the multi handle goes.
struct Attached {
  CURLM* multi;
  CURL* easy;
  ~Attached() { curl_multi_remove_handle(multi, easy); }
};

// Drives one handle to its end, so the read time-out's silence check runs on time instead of
// on libcurl's one-second idle tick.
CURLcode perform(CURL* easy, const Transfer& transfer) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  // Declared after `multi`, so it is destroyed first and detaches the handle while the multi
  // handle still exists.
  const Attached attached{multi.get(), easy};
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
    int left = 0;
    // Looked at before sleeping, so a transfer that has just finished returns without another
    // poll.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) return msg->data.result;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, transfer.poll_wait_ms(), nullptr) != CURLM_OK)
      return CURLE_FAILED_INIT;
  }
}

// Maps a libcurl code to an exception. `detail` is libcurl's message for this transfer; when it is
// empty the generic text for the code is used.
[[noreturn]] void raise_failure(CURLcode code, const Transfer& t, const Request& request, milliseconds connect,
                                const char* detail) {
  const std::string target = request.method + " " + request.url;
  const std::string why = std::string(" (") + (*detail ? detail : curl_easy_strerror(code)) + ")";
  if (code == CURLE_ABORTED_BY_CALLBACK && t.read_timed_out)
    throw Timeout(Timeout::Phase::Read, "Read timed out after " + seconds_text(t.read_limit) + " s: " + target);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // The same libcurl code covers both phases; `connected` decides which one the caller is told
    // about.
    if (t.connected)
      throw Timeout(Timeout::Phase::Read, "Read timed out after " + seconds_text(t.read_limit) + " s: " + target);
    throw Timeout(Timeout::Phase::Connect, "Connect timed out after " + seconds_text(connect) + " s: " + target);
  }
  switch (code) {
    case CURLE_COULDNT_CONNECT: throw ConnectionFailure("Connection refused: " + target + why);
    case CURLE_COULDNT_RESOLVE_HOST: throw ConnectionFailure("Unknown host: " + target + why);
    case CURLE_GOT_NOTHING: throw ConnectionFailure("Empty reply from server: " + target + why);
    case CURLE_PARTIAL_FILE: throw ConnectionFailure("Response cut short: " + target + why);
    default: throw RequestFailure("Request failed: " + target + why);
  }
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

bool has_header(const std::vector<Header>& headers, const char* name) {
  // Header names compare without regard to case, so a caller's "content-type" also suppresses the
  // default.
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return strcasecmp(h.first.c_str(), name) == 0; });
}

}  // namespace

void global_init() {
  static std::once_flag once;
  // Threads sending at the same moment wait here until the one initialization has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Response send(const Request& request) {
  if (transport_set().load(std::memory_order_acquire)) {
    Transport transport;
    {
      // Copied under the lock but called outside it, so a slow transport does not block other
      // requests or set_transport().
      std::lock_guard lock(seam_mutex());
      transport = transport_seam();
    }
    // The transport may have been cleared after the flag was read; the request then goes over the
    // network.
    if (transport) return transport(request);
  }
  global_init();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw RequestFailure("Cannot start a request: " + request.method + " " + request.url);
  CURL* easy = handle.get();

  Slist headers;
  for (const auto& [name, value] : request.headers) {
    // A colon in the name would move the point where the header splits into name and value.
    if (!safe_header_text(name) || !safe_header_text(value) || name.empty() || name.find(':') != std::string::npos)
      throw RequestFailure("Invalid header '" + name + "': " + request.method + " " + request.url);
    // A blank value would make libcurl drop the header; "name;" sends it empty.
    append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  std::string dumped;
  // Points at the caller's text when there is one, so a large body is not copied. `json` wins if
  // both are set.
  const std::string* body = &dumped;
  if (request.json || request.json_text) {
    if (request.json) dumped = request.json->dump();
    else body = &*request.json_text;
    if (!has_header(request.headers, "Content-Type")) append(headers, "Content-Type: application/json");
  } else if (request.method == "POST" && !has_header(request.headers, "Content-Type")) {
    append(headers, "Content-Type:");  // no form type on an empty POST
  }
  // An empty "Expect:" removes the header, so libcurl does not hold back a body waiting for 100
  // Continue.
  append(headers, "Expect:");
  Slist connect_to = connect_to_list();

  Transfer t;
  t.response.url = request.url;
  t.read_limit = effective_ms(request.timeouts.read_s);
  t.body_limit = body_limit();
  const milliseconds connect = effective_ms(request.timeouts.connect_s);
  char detail[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for time-outs, which does not work with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  // No limit on the whole transfer: it may last as long as bytes keep moving.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.json || request.json_text || request.method == "POST") {
    // Set for an empty POST too, since without post fields libcurl would try to read the body from
    // its read callback. libcurl does not copy the bytes, so `dumped` or the request must outlive
    // perform().
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  // libcurl calls the progress function only with this off; without it the silence check would not
  // run.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);

  const CURLcode code = perform(easy, t);
  // Checked before `code`, because an exception or an oversized body reaches libcurl as a mere
  // abort and would otherwise be reported as a general failure.
  if (t.error) std::rethrow_exception(t.error);
  if (t.body_too_large)
    throw RequestFailure("response body larger than " + std::to_string(t.body_limit) + " bytes: " + request.url);
  if (code != CURLE_OK) raise_failure(code, t, request, connect, detail);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status_code = status;
  return std::move(t.response);
}

Response get(const std::string& url, Timeouts timeouts, std::vector<Header> headers) {
  // The braces fill Request by position, so reordering its fields changes what these helpers send.
  return send({"GET", url, std::move(headers), std::nullopt, timeouts});
}

Response post(const std::string& url, Timeouts timeouts, std::optional<Json> body, std::vector<Header> headers) {
  return send({"POST", url, std::move(headers), std::move(body), timeouts});
}

Response post(const std::string& url, Timeouts timeouts, JsonText body, std::vector<Header> headers) {
  return send({"POST", url, std::move(headers), std::nullopt, timeouts, std::move(body.text)});
}

Response del(const std::string& url, Timeouts timeouts) { return send({"DELETE", url, {}, std::nullopt, timeouts}); }

std::string status_error_text(const Response& response) {
  // Anything below 500 is worded as a client error, so the text only makes sense for statuses from
  // 400 to 599.
  const char* side = response.status_code >= 500 ? "Server Error" : "Client Error";
  return std::to_string(response.status_code) + " " + side + ": " + response.reason + " for url: " + response.url;
}

void Response::raise_for_status() const {
  if (status_code >= 400 && status_code <= 599)
    throw HttpStatusError(status_error_text(*this), std::make_shared<Response>(*this));
}

std::string escape(const std::string& value) {
  // The length is passed so that a NUL inside the value is escaped too. "a b&c" becomes
  // "a%20b%26c".
  char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
  if (!escaped) throw ValueError("Cannot escape a query value");
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

void redirect(const std::string& host_port, const std::string& to_host_port) {
  std::lock_guard lock(seam_mutex());
  redirects()[host_port] = to_host_port;
}

void clear_redirects() {
  std::lock_guard lock(seam_mutex());
  redirects().clear();
}

void cap_timeouts(std::optional<milliseconds> cap) {
  std::lock_guard lock(seam_mutex());
  timeout_cap() = cap;
}

void cap_body(std::optional<std::size_t> cap) {
  std::lock_guard lock(seam_mutex());
  body_cap() = cap;
}

void set_transport(Transport transport) {
  std::lock_guard lock(seam_mutex());
  // Stored before the move, which may leave `transport` empty. A sender that already sees the flag
  // waits for the lock and then finds the new function.
  transport_set().store(static_cast<bool>(transport), std::memory_order_release);
  transport_seam() = std::move(transport);
}

}  // namespace zorvex::http
