// Ranked titles query: the priority list, kept to the titles the catalogue lists, completed with
// their sizes and locations and ordered by ascending id, as PriorityVod records. Used by the
// planner's thread only.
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

inline constexpr const char* kRankedTitlesQueryModule = "zorvex.vod.ranked_titles_query";

// The texts of records that a query returns live in an arena of that query's run, which each
// text field keeps alive.
struct PriorityVod {
  Value id;        // the list is ordered by it
  Value name_vod;  // matched against the catalogue's names as a name (see NameIds)
  Value size;      // megabytes, or null as the catalogue holds it; 0 when it has none
  Value location;  // text or null

  // A record from every key of `entry`, each key naming its field: a TypeError for a key that
  // is no field ("unexpected keyword argument 'x'"), a missing field ("missing required
  // argument 'size'") or an entry that is not an object.
  static PriorityVod from_keywords(const Json& entry);
};

class RankedTitlesQuery {
 public:
  virtual ~RankedTitlesQuery() = default;
  // The kept priority entries as records, by ascending id, equal ids in list order (calls all,
  // locations, then priority_vods).
  virtual std::vector<PriorityVod> execute() = 0;
  // The location entries by name, over one locations call; the last entry of a name wins.
  virtual ByName locations_by_name() = 0;
  // The catalogue entries by name, over one all call; the last entry of a name wins.
  virtual ByName global_vods_by_name() = 0;
  virtual PriorityVod to_priority_vod(const Json& entry) = 0;
};

using PriorityVodClass = modules::Factory<PriorityVod, Json, Json, Json, Json>;
using RankedTitlesQueryClass = modules::Factory<RankedTitlesQuery, std::shared_ptr<outside::VodClientAPI>>;

std::shared_ptr<RankedTitlesQuery> make_ranked_titles_query(std::shared_ptr<outside::VodClientAPI> vod_client);

// a < b for two ids, with numbers (booleans among them) compared by value and texts by their
// characters; a TypeError for any other pair (a number with a text, null).
bool id_less(const Json& a, const Json& b);

}  // namespace zorvex::vod
