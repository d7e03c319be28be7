#!/usr/bin/env bash
# Builds the product and runs the filter daemon in the foreground on local defaults: its state,
# runtime and configuration folders live under build/run instead of /var/lib, /run and /etc, and
# the filter configuration there is enabled unless it has been changed. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DHALVORA_BENCH=OFF

run=$PWD/build/run
mkdir -p "$run/state" "$run/runtime" "$run/config"
export STATE_DIRECTORY=$run/state RUNTIME_DIRECTORY=$run/runtime CONFIGURATION_DIRECTORY=$run/config
[ -e "$run/config/filter-configuration.json" ] || printf '%s\n' '{"version": 1, "enabled": true}' >"$run/config/filter-configuration.json"
daemon=$(ls build/release/bundles/*.systemextension/Contents/MacOS/* | head -n 1)
echo "Starting $daemon (state in $STATE_DIRECTORY); Ctrl-C stops it."
exec "$daemon"
