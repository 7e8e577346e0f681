// The service client of zorvex.vod.client, as the planner, its queries and the sweeper see it:
// the node environment and the client of the local VOD service. One client is used by one
// thread at a time.
#pragma once

#include "platform/json_decode.h"
#include "platform/listing.h"
#include "platform/module.h"
#include "platform/values.h"

#include <memory>
#include <string>

namespace zorvex::outside {

inline constexpr const char* kClientModule = "zorvex.vod.client";

class Env {
 public:
  virtual ~Env() = default;
  // The node's priority download switch, tested for truth by its reader; false when the
  // configuration does not set it.
  virtual Json priority_sync() const = 0;
};

// Every operation raises on failure (zorvex::RequestFailure and its kinds; an HttpStatusError
// carries its response).
class VodClientAPI {
 public:
  virtual ~VodClientAPI() = default;
  // Catalogue entries: objects with "name" and optionally "size" (megabytes).
  virtual Json all() = 0;
  // Location entries: objects with "name" and optionally "location".
  virtual Json locations() = 0;
  // Priority entries: objects with "id" and "name_vod".
  virtual Json priority_vods() = 0;
  // Local entries: objects with "name", "size" and optionally "available".
  virtual Json local_vods() = 0;
  // Minimal records: objects with "name".
  virtual Json minimal() = 0;
  // Schedules the given minimal records for download, in order.
  virtual void schedule_local(const Json& vods) = 0;
  // Whether titles are available; tested for truth.
  virtual Json availables() = 0;
  // Schedules every title from `location` ("cloud").
  virtual void schedule_all(const std::string& location) = 0;
  // Asks for the deletion of the titles of these names (a list).
  virtual void delete_(const Json& names) = 0;

  // The same answers and requests for callers that read large listings in place and write large
  // arguments as JSON text. The defaults go through the operations above (stand-ins of the
  // service); the service's client decodes and sends the bodies as they stand.
  virtual listing::Document all_listing() { return listed(all()); }
  virtual listing::Document locations_listing() { return listed(locations()); }
  virtual listing::Document priority_vods_listing() { return listed(priority_vods()); }
  virtual listing::Document local_vods_listing() { return listed(local_vods()); }
  virtual listing::Document minimal_listing() { return listed(minimal()); }
  // `vods` and `names` are lists written as JSON text.
  virtual void schedule_local_text(std::string vods) { schedule_local(json_decode::parse(vods, "schedule_local")); }
  virtual void delete_text(std::string names) { delete_(json_decode::parse(names, "delete_")); }

 private:
  static listing::Document listed(const Json& answer) { return listing::Document::decode(answer.dump(), "answer"); }
};

// The classes as the module exposes them, under "Env" and "VodClientAPI".
using EnvClass = modules::Factory<Env>;
using VodClientAPIClass = modules::Factory<VodClientAPI, std::shared_ptr<Env>>;

}  // namespace zorvex::outside
