/*
 * Fetches VOD lists over HTTP and posts image-only download schedules. Requests run inside
 * guarded, which logs a time-out or request failure and then raises it again or answers an empty
 * list: the two full-list calls and missing_images answer empty, while scheduling and the minimal
 * calls raise. The status is checked before an answer is decoded. A ScheduleBody grows as JSON
 * text, one add per record, and take closes that text just before it is posted.
 */
#include "vod/refetch/image_refetch.h"

#include "platform/errors.h"
#include "platform/http.h"
#include "platform/logging.h"

#include "vod/refetch/image_refetch_internal.h"
#include "vod/refetch/refetch_values.h"

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zorvex::vod {

namespace {

using detail::fields_of;
using detail::lookup_in_mapping;
using detail::raise_required;
using listing::Element;

class VodClientAPIImpl : public VodClientAPI {
 public:
  explicit VodClientAPIImpl(std::shared_ptr<Env> env) : env_(std::move(env)) {}

  std::shared_ptr<Env> env() const override { return env_; }

  Json all() override {
    return guarded<Json>("all", kAllFailure, false, [&] { return files().json(); });
  }

  listing::Document all_listing() override {
    // Shares its operation name and failure text with all(), so the log does not tell which of the
    // two forms was asked for.
    return guarded<listing::Document>("all", kAllFailure, false, [&] {
      http::Response response = files();
      return listing::Document::decode(response.text, response.url);
    });
  }

  Json missing_images() override {
    return guarded<Json>("missing_images", "Error fetching missing images in VodClientAPI.missing_images: ", false, [&] {
      http::Response response = http::get(local_url(":6000/vods/verify/missing_images"), http::timeout(60));
      response.raise_for_status();
      const listing::Document body = listing::Document::decode(response.text, response.url);
      // A response without "missing" raises LookupError here. The value becomes a Json because the
      // listing it points into ends with this lambda.
      return json_of(lookup_in_mapping(body.root(), "missing", "the missing-images response"));
    });
  }

  void schedule_download_images(const Json& vods) override {
    // Built before the request: a bad record must leave with nothing sent.
    ScheduleBody body(vods.is_array() ? vods.size() : 0);
    // An error from require_list or add leaves before guarded is entered, so it is not logged
    // there.
    for (const Json& vod : require_list(vods, "vods")) body.add(vod);
    schedule_download_images(std::move(body));
  }

  void schedule_download_images(ScheduleBody body) override {
    guarded<Json>("schedule_download_images", "Error on scheduling vods in VodClientAPI.schedule_download_images: ",
                  true, [&] {
                    // take() uses the body up, which works because guarded calls the request once
                    // and does not retry.
                    http::post(local_url(":6000/schedules?download_type=image-only"), http::timeout(600),
                               http::JsonText{std::move(body).take()})
                        .raise_for_status();
                    return Json();
                  });
  }

  Json minimal() override {
    return guarded<Json>("minimal", kMinimalFailure, true, [&] { return minimal_response().json(); });
  }

  listing::Document minimal_listing() override {
    return guarded<listing::Document>("minimal", kMinimalFailure, true, [&] {
      http::Response response = minimal_response();
      return listing::Document::decode(response.text, response.url);
    });
  }

 private:
  static constexpr const char* kAllFailure = "Error fetching global vods in VodClientAPI.all: ";
  static constexpr const char* kMinimalFailure = "Error fetching minimal vods in VodClientAPI.minimal: ";

  std::string local_url(const char* tail) const { return "http://" + text_form(env_->vod_host) + tail; }

  // Raises on an error status, so call it inside guarded, which turns that into a log line and an
  // answer.
  http::Response files() const {
    http::Response response = http::get(local_url(":6000/files"), http::timeout(60));
    response.raise_for_status();
    return response;
  }

  // Goes to the host and port in vod_api, not to vod_host, and sends the node's uuid and hostname
  // along.
  http::Response minimal_response() const {
    http::Response response = http::get("http://" + text_form(env_->vod_api) + "/info/minimal", http::timeout(600),
                                        {{"uuid", env_->uuid}, {"hostname", env_->hostname}});
    response.raise_for_status();
    return response;
  }

  // The handlers every operation shares: a time-out first, then any other request failure. Each is
  // logged in one line; then raised again, or answered with an empty list.
  template <class Result, class Request>
  static Result guarded(const std::string& operation, const std::string& failure_prefix, bool reraise,
                        const Request& request) {
    // An exception of neither type caught below passes straight through, unlogged here.
    try {
      return request();
    } catch (const Timeout&) {
      logging::root().error("Timeout error in VodClientAPI." + operation);
      if (reraise) throw;
    } catch (const RequestFailure& error) {
      logging::root().error(failure_prefix + text_form(error));
      if (reraise) throw;
    }
    // Reached after a caught failure with reraise false. The branch is chosen at compile time, as
    // the two result types build their empty list differently.
    if constexpr (std::is_same_v<Result, listing::Document>) {
      return listing::Document::decode("[]", "an empty list");
    } else {
      return Json::array();
    }
  }

  // Read again for each request, so a change made through env() shows in the next one.
  std::shared_ptr<Env> env_;
};

}  // namespace

// The 16 covers the 14 characters of the opening text and the 2 that take() appends; 10 items
// reserve 1616 bytes.
ScheduleBody::ScheduleBody(std::size_t items) {
  // Most items are a name and a small metadata object.
  text_.reserve(16 + items * 160);
  text_ = "{\"schedules\":[";
}

void ScheduleBody::open_item() {
  if (!first_) text_.push_back(',');
  first_ = false;
  text_ += "{\"vod_id\":";
}

// Both keys are checked before text_ changes, so a record that lacks one leaves the body as it
// was. The name "a" with empty metadata adds
// {"vod_id":"a","title_metadata":{},"status":"WAITING"}, with a comma in front from the second
// item on.
void ScheduleBody::add(Element record) {
  static constexpr std::array<std::string_view, 2> kKeys{"name", "titleMetadata"};
  const auto fields = fields_of(record, kKeys);
  if (!fields || !(*fields)[0]) raise_required(record, "name");
  if (!(*fields)[1]) raise_required(record, "titleMetadata");
  listing::dump_between({first_ ? "{\"vod_id\":" : ",{\"vod_id\":", ",\"title_metadata\":", ",\"status\":\"WAITING\"}"},
                        {*(*fields)[0], *(*fields)[1]}, text_);
  first_ = false;
}

void ScheduleBody::add(const Json& record) {
  const Json& name = require_key(record, "name");
  const Json& title_metadata = require_key(record, "titleMetadata");
  // Must follow both lookups: it writes text and clears first_, which a missing key would leave
  // half done.
  open_item();
  text_ += name.dump();
  text_ += ",\"title_metadata\":";
  text_ += title_metadata.dump();
  text_ += ",\"status\":\"WAITING\"}";
}

// Callable on an rvalue only, since the text is moved out. With no items the result is
// {"schedules":[]}.
std::string ScheduleBody::take() && {
  text_ += "]}";
  return std::move(text_);
}

std::shared_ptr<VodClientAPI> make_vod_client_api(std::shared_ptr<Env> env) {
  return std::make_shared<VodClientAPIImpl>(std::move(env));
}

}  // namespace zorvex::vod
