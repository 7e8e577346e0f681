// zorvex.vod.backup: the outside Backup job. It runs elsewhere; here its start call starts
// nothing.
#include "outside/jobs.h"

#include <memory>

namespace {

class IdleBackup final : public zorvex::outside::Backup {
 public:
  void iniciaThread() override {}
};

}  // namespace

ZORVEX_MODULE_INIT {
  module.expose<zorvex::outside::BackupClass>("Backup", [] { return std::make_shared<IdleBackup>(); });
}
