// The service client of zorvex.vod.client, as the planner, its queries and the sweeper see it:
// the node environment and the client of the local VOD service. One client is used by one
// thread at a time.
#pragma once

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
};

// The classes as the module exposes them, under "Env" and "VodClientAPI".
using EnvClass = modules::Factory<Env>;
using VodClientAPIClass = modules::Factory<VodClientAPI, std::shared_ptr<Env>>;

}  // namespace zorvex::outside
