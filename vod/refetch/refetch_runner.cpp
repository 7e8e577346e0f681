/*
 * Repeats the image reschedule on a thread of its own. The constructor builds both chains, start
 * hands execute to a new thread, and each round passes the names from the gap query to the
 * reschedule before it sleeps.
 */
#include "vod/refetch/refetch_runner.h"

#include "platform/logging.h"
#include "platform/threads.h"

#include <utility>

namespace zorvex::vod {

namespace {

class RefetchRunnerImpl : public RefetchRunner, public std::enable_shared_from_this<RefetchRunnerImpl> {
 public:
  explicit RefetchRunnerImpl(const RefetchRunnerClasses& classes)
      // Each chain reads the node's files by itself: the two share nothing.
      : artwork_gap_query_(classes.artwork_gap_query(classes.vod_client_api(classes.env()))),
        image_refetch_(classes.image_refetch(classes.vod_client_api(classes.env()))) {}

  std::shared_ptr<ArtworkGapQuery> artwork_gap_query() const override { return artwork_gap_query_; }
  std::shared_ptr<ImageRefetch> image_refetch() const override { return image_refetch_; }

  void start() override {
    // shared_from_this needs an owning shared_ptr, which make_refetch_runner provides; it would
    // throw inside the constructor. Call start once, as a second thread would use the same chains.
    threads::start([self = shared_from_this()] { self->execute(); }, "execute");
  }

  void execute() override {
    logging::basic_config();
    logging::Logger& logger = logging::root();
    for (;;) {
      // Asked for again in each round, so the reschedule works on the current answer.
      Json names = artwork_gap_query_->execute();
      // The records posted are not needed here.
      image_refetch_->reschedule(names);
      logger.info("RefetchRunner starting");
      threads::sleep_seconds(kRefetchInterval);
    }
  }

 private:
  std::shared_ptr<ArtworkGapQuery> artwork_gap_query_;
  std::shared_ptr<ImageRefetch> image_refetch_;
};

}  // namespace

std::shared_ptr<RefetchRunner> make_refetch_runner(const RefetchRunnerClasses& classes) {
  return std::make_shared<RefetchRunnerImpl>(classes);
}

}  // namespace zorvex::vod
