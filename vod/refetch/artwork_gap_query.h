// The artwork gap query: the names of the titles whose images are missing, as the local VOD
// service reports them through the image reschedule's client.
// Threads: none of its own; used by the reschedule runner's thread only.
#pragma once

#include "vod/refetch/image_refetch.h"

#include <memory>

namespace zorvex::vod {

inline constexpr const char* kArtworkGapQueryModule = "zorvex.vod.artwork_gap_query";

class ArtworkGapQuery {
 public:
  virtual ~ArtworkGapQuery() = default;
  virtual std::shared_ptr<VodClientAPI> vod_client() const = 0;
  // The client's list as it comes: duplicates and the service's order kept; an empty list when
  // the request failed.
  virtual Json execute() = 0;
};

std::shared_ptr<ArtworkGapQuery> make_artwork_gap_query(std::shared_ptr<VodClientAPI> vod_client);

// The class as the module exposes it, under "ArtworkGapQuery".
using ArtworkGapQueryClass = modules::Factory<ArtworkGapQuery, std::shared_ptr<VodClientAPI>>;

}  // namespace zorvex::vod
