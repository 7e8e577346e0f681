// Entry of zorvex.vod.disk_gauge: loads nothing and exposes DiskGauge. Runs once, under the
// host's loading lock.
#include "vod/planner/disk_gauge.h"

ZORVEX_MODULE_INIT {
  using namespace zorvex;
  module.expose<vod::DiskGaugeClass>("DiskGauge", [] { return vod::make_disk_gauge(); });
}
