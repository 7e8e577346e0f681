/*
 * Runs an endless loop that asks a service over HTTP whether automatic scheduling is on and,
 * unless told false, has it drop failed schedules and schedule everything in the cloud. Each step
 * is one blocking request, made in that order on the loop's thread. A failed read of the setting
 * counts as off, while many failures of the other two steps are logged and the loop goes on. An
 * error that those steps rethrow is not caught by execute() and ends it.
 */
#include "vod/scheduler/bulk_fetch_job.h"

#include "outside/settings.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "platform/logging.h"
#include "platform/threads.h"

namespace zorvex::vod {

namespace {

constexpr const char* kLogFormat = "[AUTO-SCHEDULE] %(levelname)s:%(name)s: %(message)s";
// Both waits are in seconds: 3600 is one hour and 604800 is 7 * 86400, seven days. The log lines
// in execute() state these times in words, so change them together.
constexpr long kDisabledWait = 3600;
constexpr long kWeeklyWait = 604800;

// The service address as the settings module gives it now.
std::string service_address(const modules::Module& settings) {
  // text_form writes a text without quotes, so a port held as the number 8080 or as the text
  // "8080" gives the same address.
  return "http://" + text_form(settings.attr<Json>("api_vod_ip")) + ":" +
         text_form(settings.attr<Json>("api_vod_port"));
}

class VodSchedulerImpl final : public VodScheduler, public std::enable_shared_from_this<VodSchedulerImpl> {
 public:
  explicit VodSchedulerImpl(std::shared_ptr<modules::Module> settings_module)
      : settings(std::move(settings_module)), logger(join_logger(*settings)), base_url(service_address(*settings)) {}

  Json _should_download() override {
    const std::string url = base_url + "/settings?key=automatic_vods_download";
    try {
      http::Response response = http::get(url, http::timeout(3));
      response.raise_for_status();
      // Only a missing key becomes false here; a value that is present, even null, is handed on as
      // it is.
      return get_or(response.json(), "automatic_vods_download", false);
    } catch (const std::exception& error) {
      // A timeout, an error status and an unreadable body all end up here and read as disabled, so
      // execute() tries again after an hour instead of a week.
      logger.warning("Error on get automatic download setting: " + text_form(error));
      return false;
    }
  }

  void _cleanup_schedules(const std::string& status) override {
    try {
      // Read afresh: the settings may have moved the service since construction.
      const std::string url = service_address(*settings) + "/schedules/cleanup?status=" + status;
      logger.info("[Cleanup] Starting cleanup for schedules with status '" + status + "'...");
      // The 300 seconds are the 5 minutes named in the timeout message below; keep the two in
      // step.
      http::Response response = http::del(url, http::Timeouts{10, 300});
      response.raise_for_status();
      if (response.status_code == 200) {
        logger.info("[Cleanup] " + text_form(get_or(response.json(), "message", "No message returned")));
      } else {
        logger.error("[Cleanup] HTTP " + std::to_string(response.status_code) + ": " + response.text);
      }
    } catch (const HttpStatusError& error) {
      // Without a response there is no status to judge. The rethrown error leaves the method,
      // because the handlers that follow belong to the same try and do not see it.
      if (!error.response()) throw;
      const http::Response& response = *error.response();
      // A 404 is taken as a service that does not offer this cleanup yet, so it is logged as
      // information and the pass continues.
      if (response.status_code == 404) {
        logger.info("[Cleanup] Schedule Cleanup resource not found. Update 'vod' service and try again.");
      } else {
        logger.error("[Cleanup] HTTP error " + std::to_string(response.status_code) + ": " + response.text);
      }
    } catch (const Timeout&) {
      logger.error("[Cleanup] TIMEOUT while cleaning schedules with status '" + status +
                   "' (waited up to 5 minutes)");
    } catch (const RequestFailure& error) {
      logger.error_with_trace(
          "[Cleanup] Request error while cleaning schedules with status '" + status + "': " + text_form(error), error);
    }
  }

  Json _schedule_all() override {
    logger.info("Sending schedule all as cloud request");
    const std::string url = base_url + "/schedule-all?location=cloud";
    try {
      http::Response response = http::post(url, http::timeout(180));
      response.raise_for_status();
      if (response.status_code == 200) {
        // An object without a message is logged as None and still gives true. A body that cannot
        // be read raises and is turned into null below.
        logger.info(text_form(get_or(response.json(), "message", nullptr)));
        return true;
      }
      logger.info("Schedule all request sent.");
      return nullptr;
    } catch (const HttpStatusError& error) {
      const auto& response = error.response();
      // Only 404 and 409 count as the service declining the request. Any other error status is
      // rethrown and, through execute(), ends the loop.
      if (!response || (response->status_code != 404 && response->status_code != 409)) throw;
      log_refusal(*response);
      return nullptr;
    } catch (const std::exception& error) {
      logger.warning("Error on schedule vods: " + text_form(error));
      return nullptr;
    }
  }

  void execute() override {
    for (;;) {
      const Json setting = _should_download();
      // Only the boolean false stops the pass: null, 0 or the text "false" let it go on. The type
      // is tested first because get<bool>() raises on any other type.
      if (setting.is_boolean() && !setting.get<bool>()) {
        logger.warning("Automatic schedule all disabled. Skipping for 1 hour.");
        threads::sleep_seconds(kDisabledWait);
        continue;
      }
      _cleanup_schedules("FAILED");
      _schedule_all();
      logger.info("Automatic schedule all has been finished sucessfully.");
      logger.info("Next check will be run in 7 days.");
      threads::sleep_seconds(kWeeklyWait);
    }
  }

  void start() override {
    // The thread owns the instance for as long as it runs.
    auto self = shared_from_this();
    threads::start([self] { self->execute(); }, "execute");
  }

 private:
  // Static because it runs while the object is still being constructed, before the logger and
  // base_url exist.
  static logging::Logger& join_logger(modules::Module& settings) {
    settings.attr<outside::SettingsInit>("init")();
    auto handler = logging::stderr_handler(kLogFormat);
    logging::Logger& named = logging::get_logger("vod.scheduler");
    named.set_level(logging::Level::Info);
    named.add_handler(std::move(handler));
    named.set_propagate(false);
    return named;
  }

  // A 404 or 409 answer: its message when the body is an object, else the status and raw body.
  void log_refusal(const http::Response& response) {
    try {
      const Json body = response.json();
      // {"message":"busy"} logs busy, while an object without that key is logged whole, as the
      // body is its own fallback.
      logger.warning("schedule_all HTTP " + text_form(get_or(body, "message", body)));
    } catch (const std::exception&) {
      logger.warning("schedule_all HTTP " + std::to_string(response.status_code) + ": " + response.text);
    }
  }

  // Members are initialised in the order declared here, whatever the constructor's list says.
  // settings must come first because the other two read it, and logger must precede base_url so
  // that the settings module's init has run before the address is read.
  const std::shared_ptr<modules::Module> settings;
  logging::Logger& logger;
  const std::string base_url;
};

}  // namespace

std::shared_ptr<VodScheduler> make_vod_scheduler(std::shared_ptr<modules::Module> settings) {
  // The instance must be owned by a shared_ptr, or shared_from_this() in start() would throw.
  return std::make_shared<VodSchedulerImpl>(std::move(settings));
}

}  // namespace zorvex::vod
