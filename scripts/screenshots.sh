#!/usr/bin/env bash
# Renders every page and dialog of the application, light and dark, into docs/screenshots/ (the
# README shows them). Builds the screenshot program in build/dev first.
#
#   scripts/screenshots.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/dev}
[ -f "$tree/build.ninja" ] || cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVORA_BENCH=OFF >/dev/null
cmake --build "$tree" --target halvora-screenshots -j 4 | tail -n 1
rm -f docs/screenshots/*.png
QT_QPA_PLATFORM=offscreen "$tree/bundles/HalvoraIDScreenshots.app/Contents/MacOS/halvora-screenshots" docs/screenshots
