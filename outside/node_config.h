// The node's configuration file, read by the outside client's Env and by the settings module.
// Constants only.
#pragma once

namespace zorvex::outside {

// A fixed path: resolve it with files::fixed_path.
inline constexpr const char* kNodeConfigFile = "/usr/local/etc/vod/varnel.yml";

}  // namespace zorvex::outside
