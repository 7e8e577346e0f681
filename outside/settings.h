// What zorvex.vod.settings exposes: the function "init" and the module values "api_vod_ip" and
// "api_vod_port" (Json), which init sets and which may change afterwards. Read the values at run
// time with Module::attr<Json>(name): a missing one raises a LookupError.
#pragma once

#include "platform/module.h"
#include "platform/values.h"

#include <functional>

namespace zorvex::outside {

inline constexpr const char* kSettingsModule = "zorvex.vod.settings";
using SettingsInit = std::function<void()>;

}  // namespace zorvex::outside
