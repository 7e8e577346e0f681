#!/usr/bin/env bash
# Tries the whole system on a machine that is not a node: builds, starts the stand-in node
# service (local service on 127.0.0.1:6000, cloud API on 127.0.0.1:5124) and a sample node root in
# a temp folder, runs `zorvex-host zorvex.vod.conductor` for a few seconds, shows every job's first
# round of log lines, then stops everything it started.
#   usage: tools/try-node.sh [SECONDS]    (default 6)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-6}

if [ "$(id -u)" = 0 ]; then bash tools/install-deps.sh; fi
# The cloud API's host is a build setting: this build names the stand-in on loopback.
cmake -S . -B build-try -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEX_CLOUD_API_HOST=localhost \
  -DZORVEX_BUILD_TESTS=OFF -DZORVEX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-try -j "$(nproc)" >/dev/null

root=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$root/usr/local/etc/vod" "$root/etc/zorvex" "$root/var/www/vod"
cat > "$root/usr/local/etc/vod/varnel.yml" <<'YAML'
origin: demo-origin.example
priority_sync: true
api_vod_ip: localhost
api_vod_port: 6000
YAML
echo "3f2c9a7e-demo-node" > "$root/etc/zorvex/node.uuid"

unset http_proxy HTTP_PROXY all_proxy ALL_PROXY
build-try/bin/standin-service demo/sample-node.json --local-port 6000 --cloud-port 5124 \
  >"$root/standin.out" 2>"$root/standin.log" &
pids+=($!)
for _ in $(seq 50); do grep -q '^cloud ' "$root/standin.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^cloud ' "$root/standin.out" || { cat "$root/standin.log"; echo "stand-in did not start" >&2; exit 1; }

echo "== zorvex-host --root $root zorvex.vod.conductor (for ${seconds}s)"
build-try/bin/zorvex-host --root "$root" zorvex.vod.conductor 2>"$root/host.log" &
pids+=($!)
sleep "$seconds"
cat "$root/host.log"
echo "== requests the stand-in service answered"
cat "$root/standin.log"
