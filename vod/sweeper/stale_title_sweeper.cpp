/*
 * Finds local titles flagged unavailable and asks the service to delete them, repeating from a
 * background worker. start_thread takes the shared lock without waiting and passes it on to the
 * worker, which keeps it between passes too. A pass runs from get_vods through
 * get_unavailable_vods to delete_vods; listing and deletion failures are logged there, while an
 * error that escapes a pass ends the worker and frees the lock.
 */
#include "vod/sweeper/stale_title_sweeper.h"

#include "outside/settings.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "platform/logging.h"

#include <string>

namespace zorvex::vod {
namespace {

constexpr const char* kLoggerName = "VerifyUnavailableVods";
constexpr const char* kLineFormat = "[REMOVE-UNAVAILABLE] %(levelname)s:%(name)s: %(message)s";
constexpr long kPassInterval = 86400;
constexpr long kAlreadyScheduled = 409;

class Sweeper final : public VerifyUnavailableVods,
                      public std::enable_shared_from_this<Sweeper> {
 public:
  explicit Sweeper(const SweeperParts& parts) : lock_(parts.LOCK) {
    // Settings, Env and client come before the logger, so a failure in any of them adds no
    // handler.
    parts.settings->attr<outside::SettingsInit>("init")();
    env_ = parts.Env();
    client_ = parts.VodClientAPI(env_);
    logging::Logger& logger = logging::get_logger(kLoggerName);
    logger.set_level(logging::Level::Info);
    // One more handler per construction: the logger outlives every instance.
    logger.add_handler(logging::stderr_handler(kLineFormat));
    logger.set_propagate(false);
    logger_ = &logger;
  }

  Json get_vods() override {
    try {
      Json vods = client_->local_vods();
      if (truthy(vods)) return vods;
    } catch (const std::exception& error) {
      logger_->warning("Error fetching vods: " + text_form(error));
    }
    return Json::array();
  }

  Json get_unavailable_vods() override {
    Json vods = get_vods();
    Json names = Json::array();
    // A non-empty reply that is not a list gets past get_vods and throws here, which ends the
    // worker.
    for (const Json& record : require_list(vods, "local vods")) {
      // A missing flag counts as available: entries a with false and b with no flag give only a.
      if (!truthy(get_or(record, "available", true))) names.push_back(require_key(record, "name"));
    }
    return names;
  }

  void delete_vods(const Json& vod_ids) override {
    try {
      client_->delete_(vod_ids);
      logger_->info("Scheduled delete for " + std::to_string(vod_ids.size()) + " vod(s).");
    } catch (const HttpStatusError& error) {
      // The response can be absent, so it is tested before its status is read.
      if (error.response() && error.response()->status_code == kAlreadyScheduled) {
        logger_->info("Delete already scheduled. Another task is running, skipping.");
      } else {
        logger_->warning("HTTP error scheduling delete: " + text_form(error));
      }
    } catch (const std::exception& error) {
      logger_->warning("Unexpected error scheduling delete: " + text_form(error));
    }
  }

  void verify_and_schedule() override {
    logger_->info("Starting verification task.");
    Json names = get_unavailable_vods();
    if (names.empty()) {
      logger_->info("No unavailable vods found.");
      return;
    }
    logger_->info("Found " + std::to_string(names.size()) + " unavailable vod(s). Scheduling delete.");
    delete_vods(names);
  }

  void start_thread() override {
    // Testing and taking the lock in one step: two callers can never both start a worker.
    if (!lock_->acquire(false)) {
      logger_->warning("Another verification thread is already running.");
      return;
    }
    try {
      // The captured pointer keeps the sweeper alive after the caller drops it, and needs the
      // shared ownership that make_verify_unavailable_vods sets up.
      auto self = shared_from_this();
      threads::start([self] { self->_thread_task(); }, "_thread_task", true);
    } catch (...) {
      // No worker will ever free it, so a later start could never succeed.
      lock_->release();
      throw;
    }
  }

  void _thread_task() override {
    try {
      for (;;) {
        verify_and_schedule();
        logger_->info(
            "Verification task completed successfully. The next verification will run in 24 hours.");
        // The wait starts after the pass: a ten-minute pass puts starts 24 hours 10 minutes apart.
        threads::sleep_seconds(kPassInterval);
      }
    } catch (...) {
      // Freed before rethrowing so that a later start_thread can take it.
      lock_->release();
      throw;
    }
  }

 private:
  std::shared_ptr<threads::Lock> lock_;
  std::shared_ptr<outside::Env> env_;
  std::shared_ptr<outside::VodClientAPI> client_;
  logging::Logger* logger_ = nullptr;
};

}  // namespace

std::shared_ptr<VerifyUnavailableVods> make_verify_unavailable_vods(const SweeperParts& parts) {
  return std::make_shared<Sweeper>(parts);
}

}  // namespace zorvex::vod
