// The HTTP client of every module, on libcurl: one handle per request, no shared connection,
// no retry, no credentials. Safe from many threads at once.
#pragma once

#include "platform/values.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvex::http {

using Header = std::pair<std::string, std::string>;

struct Response {
  long status_code = 0;
  std::string reason;  // reason phrase of the status line
  std::string url;
  std::string text;    // the body as text
  std::vector<Header> headers;

  // The body decoded as JSON; an InvalidJson (a RequestFailure) when it is not JSON.
  Json json() const;
  // Raises HttpStatusError carrying a copy of this response for a status from 400 to 599.
  void raise_for_status() const;
};

// Seconds to connect and seconds of silence allowed while waiting for the response.
struct Timeouts {
  double connect_s;
  double read_s;
};
// One time-out for connecting and for each wait on the response.
constexpr Timeouts timeout(double seconds) { return {seconds, seconds}; }

struct Request {
  std::string method;  // GET, POST, DELETE
  std::string url;
  std::vector<Header> headers;
  std::optional<Json> json;  // sent as application/json when present
  Timeouts timeouts{60, 60};
  std::optional<std::string> json_text = std::nullopt;  // a body already written as JSON, sent as it stands
};

// A request body already written as JSON text (large bodies built straight into one buffer).
struct JsonText {
  std::string text;
};

// Sends one request and returns its response whatever its status. Throws Timeout,
// ConnectionFailure or RequestFailure when no response comes.
Response send(const Request& request);

Response get(const std::string& url, Timeouts timeouts, std::vector<Header> headers = {});
Response post(const std::string& url, Timeouts timeouts, std::optional<Json> body = std::nullopt,
              std::vector<Header> headers = {});
// Sends `body` as it stands, as application/json, without copying it.
Response post(const std::string& url, Timeouts timeouts, JsonText body, std::vector<Header> headers = {});
Response del(const std::string& url, Timeouts timeouts);

// The query value escaped for a URL (RFC 3986 unreserved characters stay).
std::string escape(const std::string& value);

// The status error's text, e.g. "404 Client Error: Not Found for url: http://localhost:6000/files".
std::string status_error_text(const Response& response);

// Once per process, before any thread starts (the host calls it; send() does too, lazily).
void global_init();

// Test seams; production never calls them.
// Connect "host:port" to "to_host:to_port" instead, keeping URLs and Host headers unchanged.
void redirect(const std::string& host_port, const std::string& to_host_port);
void clear_redirects();
// Cap every time-out to `cap` (nullopt: no cap), so the real time-out path fires quickly.
void cap_timeouts(std::optional<std::chrono::milliseconds> cap);
// Lower the response body's size limit to `cap` bytes (nullopt: the built-in limit).
void cap_body(std::optional<std::size_t> cap);
// Answer every request in process instead of over the network (benchmarks of whole rounds from
// prebuilt bodies); an empty function restores the network.
using Transport = std::function<Response(const Request&)>;
void set_transport(Transport transport);

}  // namespace zorvex::http
