// The error hierarchy every module throws and catches. An error's message is its text form; an
// error may gather trace frames as it travels up (loading, threads). Safe from any thread.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvex {

namespace http {
struct Response;
}

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message);
  // The error's kind as it appears in traces, e.g. "ConnectionFailure".
  virtual const char* kind() const noexcept { return "Error"; }
  // Frames, outermost last: where the error passed on its way up.
  void add_frame(std::string frame);
  const std::vector<std::string>& frames() const noexcept { return frames_; }

 private:
  std::vector<std::string> frames_;
};

#define ZORVEX_ERROR_KIND(Name, Base)                                       \
  class Name : public Base {                                                \
   public:                                                                  \
    using Base::Base;                                                       \
    const char* kind() const noexcept override { return #Name; }            \
  }

// A required key or attribute is missing.
ZORVEX_ERROR_KIND(LookupError, Error);
// A value of the wrong kind (a list where an object was needed, ...).
ZORVEX_ERROR_KIND(TypeError, Error);
// A value of the right kind that cannot be used (ids that cannot be compared, ...).
ZORVEX_ERROR_KIND(ValueError, Error);
// A module, or a name taken from one, cannot be had.
ZORVEX_ERROR_KIND(ImportError, Error);
// A configuration file that does not parse.
ZORVEX_ERROR_KIND(ParseError, Error);

// An operating-system call failed; carries errno and the path it was about.
class OsError : public Error {
 public:
  OsError(int error_number, const std::string& what, const std::string& path);
  const char* kind() const noexcept override { return "OsError"; }
  int error_number() const noexcept { return errno_; }
  const std::string& path() const noexcept { return path_; }

 private:
  int errno_;
  std::string path_;
};

// Every failure of an HTTP request. The kinds below are request failures too, so a handler for
// RequestFailure also catches them.
ZORVEX_ERROR_KIND(RequestFailure, Error);
// A response body that is not valid JSON.
ZORVEX_ERROR_KIND(InvalidJson, RequestFailure);
// The connection could not be made or broke (refused, unknown host, empty or cut reply).
ZORVEX_ERROR_KIND(ConnectionFailure, RequestFailure);

// No answer in time: while connecting, or while waiting for the response.
class Timeout : public RequestFailure {
 public:
  enum class Phase { Connect, Read };
  Timeout(Phase phase, const std::string& message);
  const char* kind() const noexcept override {
    return phase_ == Phase::Connect ? "ConnectTimeout" : "ReadTimeout";
  }
  Phase phase() const noexcept { return phase_; }

 private:
  Phase phase_;
};

// A status from 400 to 599. Carries the response when there is one (nullptr otherwise).
class HttpStatusError : public RequestFailure {
 public:
  HttpStatusError(const std::string& message, std::shared_ptr<const http::Response> response);
  const char* kind() const noexcept override { return "HttpStatusError"; }
  const std::shared_ptr<const http::Response>& response() const noexcept { return response_; }

 private:
  std::shared_ptr<const http::Response> response_;
};

#undef ZORVEX_ERROR_KIND

// The kind of any exception: Error::kind(), or the demangled C++ type of a foreign one.
std::string error_kind(const std::exception& error);

// The trace of an error, as written after a message logged with its trace and after
// "Exception in thread ...:": the frames, then "<kind>: <message>". No trailing newline.
std::string format_trace(const std::exception& error);
// The same for whatever `error` holds (also a non-std exception).
std::string format_trace(const std::exception_ptr& error);

}  // namespace zorvex
