// Stored titles query: the titles stored on the node, each with the location that the service's
// location entries give for it, as LocalVod records. Used by the planner's thread only.
#pragma once

#include "outside/client.h"
#include "platform/module.h"
#include "platform/values.h"
#include "vod/planner/title_index.h"
#include "vod/planner/title_listing.h"

#include <memory>
#include <string>
#include <vector>

namespace zorvex::vod {

inline constexpr const char* kStoredTitlesQueryModule = "zorvex.vod.stored_titles_query";

// The texts of records that a query returns live in an arena of that query's run, which each
// text field keeps alive.
struct LocalVod {
  Value name;      // a text in practice; any value that can serve as a name (see NameIds)
  Value size;      // as the service gives it; nothing reads it
  Value location;  // text, or null when no location entry names the title
};

class StoredTitlesQuery {
 public:
  virtual ~StoredTitlesQuery() = default;
  // One record per local entry, in the client's order (calls locations, then local_vods).
  virtual std::vector<LocalVod> execute() = 0;
  // The location entries by name, over one locations call; the last entry of a name wins.
  virtual ByName locations_by_name() = 0;
  // A record from a local entry holding "name", "size" and "location".
  virtual LocalVod to_local_vod(const Json& vod) = 0;
};

using LocalVodClass = modules::Factory<LocalVod, Json, Json, Json>;
using StoredTitlesQueryClass = modules::Factory<StoredTitlesQuery, std::shared_ptr<outside::VodClientAPI>>;

std::shared_ptr<StoredTitlesQuery> make_stored_titles_query(std::shared_ptr<outside::VodClientAPI> vod_client);

}  // namespace zorvex::vod
