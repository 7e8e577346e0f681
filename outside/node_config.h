// The node's configuration file, read by the outside client's Env and by the settings module.
// Safe from any thread.
#pragma once

#include "platform/values.h"

namespace zorvex::outside {

// A fixed path: resolve it with files::fixed_path.
inline constexpr const char* kNodeConfigFile = "/usr/local/etc/vod/varnel.yml";

// The configuration document, or an empty mapping when the node has no configuration file (the
// service's defaults then apply). Any other failure (unreadable, not YAML) raises.
Json read_node_config();

}  // namespace zorvex::outside
