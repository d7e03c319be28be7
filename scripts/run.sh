#!/usr/bin/env bash
# Builds the product and runs the filter daemon in the foreground on local defaults: its state and
# runtime folders live under build/run instead of /var/lib and /run. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DHALVORA_BENCH=OFF

run=$PWD/build/run
mkdir -p "$run/state" "$run/runtime"
export STATE_DIRECTORY=$run/state RUNTIME_DIRECTORY=$run/runtime
daemon=$(ls build/release/bundles/*.systemextension/Contents/MacOS/* | head -n 1)
echo "Starting $daemon (state in $STATE_DIRECTORY); Ctrl-C stops it."
exec "$daemon"
