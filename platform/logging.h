// Logging with the semantics the jobs rely on: a root logger (WARNING until the orchestrator sets
// INFO), process-wide named loggers with their own level, handlers and propagation switch, and
// standard-error handlers with a line format. Every line (with its trace) is written whole; safe
// from any thread.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace zorvex::logging {

enum class Level : int { NotSet = 0, Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
const char* level_name(Level level);

// The root handler's line format: "INFO:root:message".
inline constexpr const char* kRootFormat = "%(levelname)s:%(name)s:%(message)s";

// Writes formatted lines to a file descriptor (standard error unless told otherwise). The format
// knows %(levelname)s, %(name)s and %(message)s.
class Handler {
 public:
  explicit Handler(std::string format, int fd = 2);
  const std::string& format() const noexcept { return format_; }
  // One whole write: the formatted line, then `trace` lines when not empty. Control characters
  // in `message` other than tab are written escaped (\n, \r, \x1b), so it stays one line.
  void emit(Level level, const std::string& logger_name, const std::string& message,
            const std::string& trace) const;

 private:
  std::string format_;
  int fd_;
};

std::shared_ptr<Handler> stderr_handler(std::string format);

// Writes `text` to `fd` in one piece, under the lock every handler writes under, so it never
// interleaves with log lines. Write errors are dropped: there is nowhere left to report them.
void write_whole(int fd, const std::string& text);

class Logger {
 public:
  virtual ~Logger() = default;
  virtual const std::string& name() const = 0;
  virtual void set_level(Level level) = 0;
  virtual Level level() const = 0;
  // The first level set on this logger or its ancestors (the root's when none).
  virtual Level effective_level() const = 0;
  virtual bool is_enabled_for(Level level) const = 0;
  virtual void add_handler(std::shared_ptr<Handler> handler) = 0;
  virtual bool has_handlers() const = 0;
  virtual std::size_t handler_count() const = 0;
  virtual void set_propagate(bool propagate) = 0;
  virtual bool propagate() const = 0;

  virtual void log(Level level, const std::string& message) = 0;
  // Logs `message`, then the trace of `error` on the lines after it.
  virtual void log_with_trace(Level level, const std::string& message, const std::exception& error) = 0;

  void info(const std::string& message) { log(Level::Info, message); }
  void warning(const std::string& message) { log(Level::Warning, message); }
  void error(const std::string& message) { log(Level::Error, message); }
  void error_with_trace(const std::string& message, const std::exception& error) {
    log_with_trace(Level::Error, message, error);
  }
};

Logger& root();
// The process-wide logger of that name (one per name for the life of the process); "root" and
// the empty name give the root logger.
Logger& get_logger(const std::string& name);

// Gives the root logger one standard-error handler with kRootFormat when it has none yet; sets
// no level. Concurrent calls leave one handler.
void basic_config();

// Tests only: forget every logger's handlers and levels (root back to WARNING).
void reset_for_tests();

}  // namespace zorvex::logging
