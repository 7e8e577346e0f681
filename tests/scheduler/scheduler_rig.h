// Shared pieces of the scheduler tests: a stand-in for the settings module that points the job at
// a fake VOD service, and the job's line layout. Test thread only.
#pragma once

#include "outside/settings.h"
#include "platform/module.h"
#include "platform/values.h"

#include <atomic>
#include <memory>
#include <string>

namespace zorvex::testing {

// Gives `module` what zorvex.vod.settings offers: an init that exposes `ip` and `port` (not
// before), counting its calls in `init_calls`.
inline void expose_settings(modules::Module& module, Json ip, Json port,
                            std::shared_ptr<std::atomic<int>> init_calls = nullptr) {
  modules::Module* self = &module;  // the module owns the function: no owning capture
  module.expose<outside::SettingsInit>("init", [self, ip, port, init_calls] {
    if (init_calls) ++*init_calls;
    self->expose<Json>("api_vod_ip", ip);
    self->expose<Json>("api_vod_port", port);
  });
}

inline std::string scheduler_line(const std::string& level, const std::string& message) {
  return "[AUTO-SCHEDULE] " + level + ":vod.scheduler: " + message;
}

}  // namespace zorvex::testing
