/*
 * Builds error messages and turns exceptions into trace text. Both format_trace overloads hand
 * standard exceptions to trace_of, which lists the gathered frames and asks error_kind for the
 * kind. Other thrown values are named by their runtime type, without frames.
 */
#include "platform/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace zorvex {

Error::Error(const std::string& message) : std::runtime_error(message) {}

void Error::add_frame(std::string frame) { frames_.push_back(std::move(frame)); }

// On Linux, error number 2 with "cannot open" and "/a" reads "[Errno 2] No such file or directory:
// cannot open '/a'".
OsError::OsError(int error_number, const std::string& what, const std::string& path)
    : Error("[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": " + what +
            " '" + path + "'"),
      errno_(error_number),
      path_(path) {}

Timeout::Timeout(Phase phase, const std::string& message) : RequestFailure(message), phase_(phase) {}

HttpStatusError::HttpStatusError(const std::string& message, std::shared_ptr<const http::Response> response)
    : RequestFailure(message), response_(std::move(response)) {}

namespace {

std::string demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && readable) ? readable : name;
  // __cxa_demangle allocates with malloc, so the text is copied out first; freeing null after a
  // failure does nothing.
  std::free(readable);
  return out;
}

std::string trace_of(const std::exception& error) {
  std::string out = "Traceback (most recent call last):";
  if (const auto* ours = dynamic_cast<const Error*>(&error)) {
    // Frames are added on the way up, so the first is the innermost.
    const auto& frames = ours->frames();
    // Frames added as a, then b print as b, then a, leaving the innermost next to the message.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) out += "\n  " + *it;
  }
  out += "\n" + error_kind(error) + ": " + error.what();
  return out;
}

}  // namespace

std::string error_kind(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->kind();
  return demangle(typeid(error).name());
}

std::string format_trace(const std::exception& error) { return trace_of(error); }

std::string format_trace(const std::exception_ptr& error) {
  try {
    // The pointer must hold an exception: rethrowing a null one is undefined.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return trace_of(e);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return std::string("Traceback (most recent call last):\n") + (type ? demangle(type->name()) : "unknown") +
           ": (not a standard exception)";
  }
}

}  // namespace zorvex
