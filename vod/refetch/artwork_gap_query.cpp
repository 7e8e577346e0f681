/*
 * Hands the client's answer about missing images straight to the caller, with no filtering,
 * sorting or caching, so each execute() asks the client again.
 */
#include "vod/refetch/artwork_gap_query.h"

#include <utility>

namespace zorvex::vod {

namespace {

class ArtworkGapQueryImpl : public ArtworkGapQuery {
 public:
  explicit ArtworkGapQueryImpl(std::shared_ptr<VodClientAPI> vod_client) : vod_client_(std::move(vod_client)) {}

  std::shared_ptr<VodClientAPI> vod_client() const override { return vod_client_; }

  Json execute() override { return vod_client_->missing_images(); }

 private:
  // Shared with whoever else holds the client, which therefore lives at least as long as this
  // query.
  std::shared_ptr<VodClientAPI> vod_client_;
};

}  // namespace

std::shared_ptr<ArtworkGapQuery> make_artwork_gap_query(std::shared_ptr<VodClientAPI> vod_client) {
  return std::make_shared<ArtworkGapQueryImpl>(std::move(vod_client));
}

}  // namespace zorvex::vod
