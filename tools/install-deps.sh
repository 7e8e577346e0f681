#!/usr/bin/env bash
# Installs what the build and the tests need, with apt-get (Debian). Does nothing when all is there.
set -euo pipefail
packages=(build-essential cmake pkg-config libcurl4-openssl-dev nlohmann-json3-dev libyaml-dev
          libsimdjson-dev libabsl-dev
          libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
