/*
 * Loads the node's YAML configuration; of the failures raised while reading, ENOENT alone is not
 * passed on.
 */
#include "outside/node_config.h"

#include "platform/errors.h"
#include "platform/files.h"

#include <cerrno>

namespace zorvex::outside {

Json read_node_config() {
  try {
    return files::read_yaml(files::fixed_path(kNodeConfigFile));
  } catch (const OsError& error) {
    if (error.error_number() != ENOENT) throw;
    return Json::object();
  }
}

}  // namespace zorvex::outside
