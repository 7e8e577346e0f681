// Entry of zorvex.vod.stale_title_sweeper: loads the settings and the service client, creates the
// class lock and exposes VerifyUnavailableVods. Runs once, under the host's loading lock.
#include "outside/client.h"
#include "outside/settings.h"
#include "vod/sweeper/stale_title_sweeper.h"

namespace {

zorvex::vod::SweeperParts& parts() {
  static zorvex::vod::SweeperParts taken;
  return taken;
}

}  // namespace

ZORVEX_MODULE_INIT {
  using namespace zorvex;
  vod::SweeperParts taken;
  taken.settings = modules::load(outside::kSettingsModule);
  auto client = modules::load(outside::kClientModule);
  taken.VodClientAPI = client->take<outside::VodClientAPIClass>("VodClientAPI");
  taken.Env = client->take<outside::EnvClass>("Env");
  taken.LOCK = std::make_shared<threads::Lock>();
  parts() = std::move(taken);

  module.expose<vod::VerifyUnavailableVodsClass>(
      "VerifyUnavailableVods", [] { return vod::make_verify_unavailable_vods(parts()); });
  module.expose<std::shared_ptr<threads::Lock>>("LOCK", parts().LOCK);
}
