// zorvex.vod.settings: exposes "init" and, once init has run, the module values "api_vod_ip"
// and "api_vod_port" that the weekly scheduler reads. Loads nothing of the package.
#include "outside/node_config.h"
#include "outside/settings.h"

namespace {

using zorvex::Json;

// The service's own defaults: a node without a configuration file talks to its local service.
const Json kDefaultIp = "localhost";
const Json kDefaultPort = 6000;

// Every call reads the file afresh, so a later init picks up a changed configuration.
void init(zorvex::modules::Module& module) {
  const Json conf = zorvex::outside::read_node_config();
  module.expose<Json>("api_vod_ip", zorvex::get_or(conf, "api_vod_ip", kDefaultIp));
  module.expose<Json>("api_vod_port", zorvex::get_or(conf, "api_vod_port", kDefaultPort));
}

}  // namespace

ZORVEX_MODULE_INIT {
  // Modules are never unloaded, so the module outlives every caller of init.
  zorvex::modules::Module* self = &module;
  module.expose<zorvex::outside::SettingsInit>("init", [self] { init(*self); });
}
