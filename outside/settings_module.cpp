// zorvex.vod.settings: exposes "init" and, once init has run, the module values "api_vod_ip"
// and "api_vod_port" that the weekly scheduler reads. Loads nothing of the package.
#include "outside/node_config.h"
#include "outside/settings.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <cerrno>

namespace {

using zorvex::Json;

// The service's own defaults: a node without a configuration file talks to its local service.
const Json kDefaultIp = "localhost";
const Json kDefaultPort = 6000;

// The configuration document, or an empty mapping when the node has no configuration file.
// Any other failure (unreadable, not YAML) is a misconfigured node and raises.
Json read_config() {
  try {
    return zorvex::files::read_yaml(zorvex::files::fixed_path(zorvex::outside::kNodeConfigFile));
  } catch (const zorvex::OsError& error) {
    if (error.error_number() != ENOENT) throw;
    return Json::object();
  }
}

// Every call reads the file afresh, so a later init picks up a changed configuration.
void init(zorvex::modules::Module& module) {
  const Json conf = read_config();
  module.expose<Json>("api_vod_ip", zorvex::get_or(conf, "api_vod_ip", kDefaultIp));
  module.expose<Json>("api_vod_port", zorvex::get_or(conf, "api_vod_port", kDefaultPort));
}

}  // namespace

ZORVEX_MODULE_INIT {
  // Modules are never unloaded, so the module outlives every caller of init.
  zorvex::modules::Module* self = &module;
  module.expose<zorvex::outside::SettingsInit>("init", [self] { init(*self); });
}
