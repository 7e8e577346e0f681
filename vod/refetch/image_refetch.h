// The image reschedule's own client side and its choice: the node environment (Env), the client of
// the local VOD service and the cloud VOD API (VodClientAPI), and ImageRefetch, which turns names
// of titles whose images are missing into one image-only schedule request.
// Threads: none of its own; each object is used by one thread at a time.
#pragma once

#include "platform/listing.h"
#include "platform/module.h"
#include "platform/values.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace zorvex::vod {

inline constexpr const char* kImageRefetchModule = "zorvex.vod.image_refetch";

// The cloud VOD API listens on this port of its host.
inline constexpr int kVodApiPort = 5124;

// Where the node runs and who it is; filled once from the node's files and never changed.
struct Env {
  Json origin_host;      // the configuration's `origin`, whatever its type
  std::string vod_host;  // the local VOD service: always "localhost"
  std::string hostname;  // the node's network name
  std::string uuid;      // the node's identifier
  std::string vod_api;   // the cloud VOD API: host, colon, port
  Json conf;             // the whole configuration document
};

// Reads the configuration file, then the identity file. The first failure leaves: OsError for a
// file that cannot be read, ParseError for YAML that does not parse, LookupError when the document
// is not a mapping holding `origin`.
std::shared_ptr<Env> make_env();

// The image-only schedule body, written item by item into one buffer that the request then
// takes: {"schedules":[{"vod_id":...,"title_metadata":...,"status":"WAITING"},...]}, byte for byte
// what dumping the same body built as Json gives.
class ScheduleBody {
 public:
  explicit ScheduleBody(std::size_t items = 0);
  // The item of one catalogue record. A record that is no object, or has no `name` or no
  // `titleMetadata`, raises (TypeError, LookupError) and adds nothing.
  void add(listing::Element record);
  void add(const Json& record);
  // The whole body; the object is spent.
  std::string take() &&;

 private:
  void open_item();
  std::string text_;
  bool first_ = true;
};

// Every call stands alone: one request, no connection kept, nothing cached.
class VodClientAPI {
 public:
  virtual ~VodClientAPI() = default;
  virtual std::shared_ptr<Env> env() const = 0;
  // The catalogue of the local service (whatever JSON it sends); an empty list after a logged
  // request failure.
  virtual Json all() = 0;
  // The names under `missing`; an empty list after a logged request failure. A body without
  // `missing` is a LookupError.
  virtual Json missing_images() = 0;
  // Posts one image-only schedule request for `vods` (catalogue records, in order). The body is
  // built first: a record without `name` or `titleMetadata` leaves before anything is sent.
  // Request failures are logged and raised again.
  virtual void schedule_download_images(const Json& vods) = 0;
  // The cloud's minimal records, asked for with the node's identity. Request failures are logged
  // and raised again.
  virtual Json minimal() = 0;

  // all() and minimal() read in place: the same request, logging and failures, the answer kept
  // as one decoded listing whose texts the caller's records view (an empty list where all()
  // gives one).
  virtual listing::Document all_listing() = 0;
  virtual listing::Document minimal_listing() = 0;
  // Posts a body already built; request failures as schedule_download_images(vods).
  virtual void schedule_download_images(ScheduleBody body) = 0;
};

std::shared_ptr<VodClientAPI> make_vod_client_api(std::shared_ptr<Env> env);

// Hashes a JSON value consistently with Json equality, so that ids and names can key sets and
// maps: numbers hash by their value as a double, so 10 and 10.0 (equal, as they are for the
// services' JSON) share a key. A boolean is not a number here: true matches only true.
struct JsonKeyHash {
  std::size_t operator()(const Json& value) const;
};

using MultimediaIds = std::unordered_set<Json, JsonKeyHash>;

// One entry of `minimal_by_multimedia`: a multimedia id and its cloud records, in the cloud's order.
struct MultimediaGroup {
  Json id_multimedia;
  std::vector<Json> records;
};
// Entries in the order of their first record.
using MinimalByMultimedia = std::vector<MultimediaGroup>;

class ImageRefetch {
 public:
  virtual ~ImageRefetch() = default;
  virtual std::shared_ptr<VodClientAPI> vod_client() const = 0;
  // One run for the requested names: the records posted, or an empty list when nothing was.
  virtual Json execute(const Json& vods) = 0;
  // The same run for a caller that drops that list (the runner): the same requests, bodies,
  // lines and errors, without building the records posted as Json.
  virtual void reschedule(const Json& vods) = 0;
  // The catalogue records not already in schedule, in catalogue order.
  virtual Json downloadable_vods_for(const Json& global_vods) = 0;
  // The records found by name, then the substitutes found through the cloud's multimedia groups.
  virtual Json compliant_vods_pending_reschedule_for(const Json& vods, const Json& downloadables_vods) = 0;
  // The cloud's minimal records grouped by those multimedia ids (asks the cloud once).
  virtual MinimalByMultimedia minimal_vods_by_multimedia(const MultimediaIds& downloadable_multimedia_ids) = 0;
};

std::shared_ptr<ImageRefetch> make_image_refetch(std::shared_ptr<VodClientAPI> vod_client);

// The classes as the module exposes them, under "Env", "VodClientAPI" and "ImageRefetch".
using EnvClass = modules::Factory<Env>;
using VodClientAPIClass = modules::Factory<VodClientAPI, std::shared_ptr<Env>>;
using ImageRefetchClass = modules::Factory<ImageRefetch, std::shared_ptr<VodClientAPI>>;

}  // namespace zorvex::vod
