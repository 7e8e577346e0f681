/*
 * Turns a log call into text on a file descriptor through a two-level tree: named loggers hang
 * directly under one root, and the registry creates them on first request and keeps them. A record
 * is checked once against the effective level of the logger it was sent to, then passed to that
 * logger's handlers and, while propagation is on, to the root's. Each handler escapes the message,
 * fills in its format and hands the finished text to one locked write. Registry, loggers and
 * output each have their own mutex, and no logger's mutex is held during the write.
 */
#include "platform/logging.h"

#include "platform/errors.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace zorvex::logging {

namespace {

// Process-wide state is never destroyed: daemon threads may still log while the process exits.
std::mutex& write_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Text from outside (a service's error message, say) must not be able to start a line of its
// own that reads like one of ours: control characters other than tab are written escaped.
std::string one_line(const std::string& message) {
  // Taking unsigned char matters: UTF-8 bytes from 0x80 up would be negative as a signed char and
  // would count as control characters.
  const auto is_control = [](unsigned char c) { return c < 0x20 && c != '\t'; };
  if (std::none_of(message.begin(), message.end(), is_control)) return message;
  std::string out;
  out.reserve(message.size() + 8);
  for (const unsigned char c : message) {
    if (!is_control(c)) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      // The high four bits give the first digit and the low four the second: 0x1b gives '1' and
      // 'b', so the output reads \x1b.
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

// Scans the format once from left to right, copying ordinary characters and replacing known
// fields. Substituted values are not scanned again, so a message that contains %(name)s is printed
// as it stands. With kRootFormat, a warning "low" sent to the root gives WARNING:root:low.
std::string format_line(const std::string& format, Level level, const std::string& logger_name,
                        const std::string& message) {
  std::string out;
  out.reserve(format.size() + message.size() + 16);
  std::size_t i = 0;
  while (i < format.size()) {
    if (format.compare(i, 2, "%(") == 0) {
      const auto close = format.find(")s", i + 2);
      if (close != std::string::npos) {
        const auto field = format.substr(i + 2, close - i - 2);
        const std::string* value = nullptr;
        // Declared outside the branch below because value may point to it until the append.
        std::string level_text;
        if (field == "levelname") {
          level_text = level_name(level);
          value = &level_text;
        } else if (field == "name") {
          value = &logger_name;
        } else if (field == "message") {
          value = &message;
        }
        if (value) {
          out += *value;
          i = close + 2;
          continue;
        }
      }
    }
    // Also reached for an unknown field or one without its closing ")s": just the '%' is copied
    // here and the scan goes on behind it, so the field appears literally.
    out += format[i++];
  }
  return out;
}

class LoggerImpl final : public Logger {
 public:
  LoggerImpl(std::string name, LoggerImpl* parent, Level level)
      : name_(std::move(name)), parent_(parent), level_(level) {}

  const std::string& name() const override { return name_; }
  void set_level(Level level) override { level_.store(level); }
  Level level() const override { return level_.load(); }

  // Walks from this logger towards the root and stops at the first level that is set. A named
  // logger at NotSet under a root at Warning therefore gives Warning. If the root is NotSet too,
  // the result is 0 and every named level passes is_enabled_for.
  Level effective_level() const override {
    for (const LoggerImpl* logger = this; logger; logger = logger->parent_) {
      const Level level = logger->level();
      if (level != Level::NotSet) return level;
    }
    return Level::NotSet;
  }

  bool is_enabled_for(Level level) const override {
    return static_cast<int>(level) >= static_cast<int>(effective_level());
  }

  void add_handler(std::shared_ptr<Handler> handler) override {
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
  }

  // Adds `handler` only when there is none yet, in one step.
  void add_handler_if_none(std::shared_ptr<Handler> handler) {
    // The emptiness check and the insertion share one lock; calling has_handlers and then
    // add_handler would let two threads both add one.
    std::lock_guard lock(mutex_);
    if (handlers_.empty()) handlers_.push_back(std::move(handler));
  }

  bool has_handlers() const override { return handler_count() > 0; }

  std::size_t handler_count() const override {
    std::lock_guard lock(mutex_);
    return handlers_.size();
  }

  void set_propagate(bool propagate) override { propagate_.store(propagate); }
  bool propagate() const override { return propagate_.load(); }

  void log(Level level, const std::string& message) override { emit(level, message, std::string()); }

  void log_with_trace(Level level, const std::string& message, const std::exception& error) override {
    // The level is checked here as well as in emit, so that a dropped record does not pay for
    // formatting the trace.
    if (is_enabled_for(level)) emit(level, message, format_trace(error));
  }

  void reset(Level level) {
    std::lock_guard lock(mutex_);
    handlers_.clear();
    level_.store(level);
    propagate_.store(true);
  }

 private:
  // Returns a copy so that emit can write without holding mutex_. The shared pointers keep the
  // handlers alive even if reset clears the list meanwhile.
  std::vector<std::shared_ptr<Handler>> handlers_copy() const {
    std::lock_guard lock(mutex_);
    return handlers_;
  }

  // Ancestors' handlers take the record without checking their own logger's level.
  void emit(Level level, const std::string& message, const std::string& trace) const {
    if (!is_enabled_for(level)) return;
    // Propagation is read from the logger just handled, so switching it off still lets that
    // logger's own handlers run. The handlers receive name_, the name of the logger first called,
    // also when they belong to the root.
    for (const LoggerImpl* logger = this; logger; logger = logger->propagate() ? logger->parent_ : nullptr) {
      for (const auto& handler : logger->handlers_copy()) handler->emit(level, name_, message, trace);
    }
  }

  const std::string name_;
  LoggerImpl* const parent_;
  std::atomic<Level> level_;
  std::atomic<bool> propagate_{true};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Handler>> handlers_;
};

struct Registry {
  LoggerImpl root{"root", nullptr, Level::Warning};
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<LoggerImpl>> named;
};

Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARNING";
    case Level::Error:
      return "ERROR";
    case Level::Critical:
      return "CRITICAL";
    default:
      return "NOTSET";
  }
}

// One write may accept just part of the text, so the loop resumes after the bytes already taken:
// if 60 of 100 go out, the next call offers the last 40. An interrupted call is retried; any other
// error abandons the rest. The lock spans all the attempts.
void write_whole(int fd, const std::string& text) {
  std::lock_guard lock(write_mutex());
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

Handler::Handler(std::string format, int fd) : format_(std::move(format)), fd_(fd) {}

void Handler::emit(Level level, const std::string& logger_name, const std::string& message,
                   const std::string& trace) const {
  // The message alone goes through one_line; the trace keeps its line breaks. Both are joined
  // before the single write_whole call, so another thread's line cannot fall between them.
  std::string text = format_line(format_, level, logger_name, one_line(message)) + "\n";
  if (!trace.empty()) text += trace + "\n";
  write_whole(fd_, text);
}

std::shared_ptr<Handler> stderr_handler(std::string format) {
  return std::make_shared<Handler>(std::move(format), 2);
}

Logger& root() { return registry().root; }

Logger& get_logger(const std::string& name) {
  auto& reg = registry();
  if (name.empty() || name == reg.root.name()) return reg.root;
  std::lock_guard lock(reg.mutex);
  auto& slot = reg.named[name];
  // Every named logger gets the root as parent, whatever dots its name has. The map owns it
  // through a unique_ptr and entries are not erased, so the returned reference stays valid as more
  // names are added.
  if (!slot) slot = std::make_unique<LoggerImpl>(name, &reg.root, Level::NotSet);
  return *slot;
}

void basic_config() {
  registry().root.add_handler_if_none(stderr_handler(kRootFormat));
}

void reset_for_tests() {
  auto& reg = registry();
  reg.root.reset(Level::Warning);
  std::lock_guard lock(reg.mutex);
  // Loggers are reset in place rather than removed, because callers may still hold references from
  // get_logger.
  for (auto& [name, logger] : reg.named) logger->reset(Level::NotSet);
}

}  // namespace zorvex::logging
