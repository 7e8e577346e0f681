// zorvex.vod.vod: the outside Vod job. It runs elsewhere; here its start call starts nothing.
#include "outside/jobs.h"

#include <memory>

namespace {

class IdleVod final : public zorvex::outside::Vod {
 public:
  void iniciaThread() override {}
};

}  // namespace

ZORVEX_MODULE_INIT {
  module.expose<zorvex::outside::VodClass>("Vod", [] { return std::make_shared<IdleVod>(); });
}
