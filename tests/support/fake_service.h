// An in-process fake HTTP service on an ephemeral loopback port. It answers scripted statuses and
// bodies per method and path (in turn, the last answer repeating), can stall, and records every
// request. Safe to script and read from the test thread while it serves.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorvex::testing {

using Header = std::pair<std::string, std::string>;

struct Answer {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::vector<Header> headers;
  // Wait this long before answering (in small slices, so stop() is never held up for long).
  std::chrono::milliseconds stall{0};
  // When not empty, the body is this text sent chunked again and again, never ending.
  std::string endless_chunk;
};

// Shorthands for scripted answers.
Answer json_answer(int status, std::string body);
Answer text_answer(int status, std::string body);
Answer stall_answer(std::chrono::milliseconds stall);
Answer endless_answer(std::string chunk);

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw query text after '?', empty when none
  std::string target; // raw request target: path and query as sent
  std::vector<Header> headers;  // as received, in order
  std::string body;

  // The first header of that name (case-insensitive), or "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

class FakeService {
 public:
  FakeService();   // listening on 127.0.0.1 at an ephemeral port once constructed
  ~FakeService();  // stops and joins
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const;
  // "127.0.0.1:<port>", for http::redirect.
  std::string address() const;

  // Answers `method` `path` (no query) with `answers` in turn; the last one repeats. Requests
  // with no script get 404 {"error": "not scripted"}.
  void on(const std::string& method, const std::string& path, std::vector<Answer> answers);
  void on(const std::string& method, const std::string& path, Answer answer);

  std::vector<RecordedRequest> requests() const;
  // "GET /files?x=1" for each request, in order: handy for order checks.
  std::vector<std::string> request_lines() const;
  void clear_requests();

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The IPv4 loopback address at `port` (0: any free port, for bind).
sockaddr_in loopback(int port);

// A loopback port with nothing listening (bound, then closed): connecting is refused.
int refused_port();

}  // namespace zorvex::testing
