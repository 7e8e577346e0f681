// zorvex.vod.storage: the outside VerifyTitle job. It runs elsewhere; here its start call starts
// nothing.
#include "outside/jobs.h"

#include <memory>

namespace {

class IdleVerifyTitle final : public zorvex::outside::VerifyTitle {
 public:
  void start_thread() override {}
};

}  // namespace

ZORVEX_MODULE_INIT {
  module.expose<zorvex::outside::VerifyTitleClass>("VerifyTitle",
                                                   [] { return std::make_shared<IdleVerifyTitle>(); });
}
