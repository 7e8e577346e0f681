// The concrete Env and VodClientAPI of zorvex.vod.client. Only that module and its tests use
// these: every other module takes the classes through the host. One client per thread at a time.
#pragma once

#include "outside/client.h"

#include <memory>

namespace zorvex::outside {

// Reads priority_sync from the node's configuration file now: OsError when the file is missing
// or unreadable, ParseError when it is not YAML, TypeError when it is not a mapping.
std::shared_ptr<Env> make_env();

// A client of the local VOD service at http://localhost:6000.
std::shared_ptr<VodClientAPI> make_vod_client(std::shared_ptr<Env> env);

}  // namespace zorvex::outside
