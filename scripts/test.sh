#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the format, builds with clang under
# AddressSanitizer + UndefinedBehaviorSanitizer (the same build checks the lock annotations:
# -Wthread-safety as an error) and runs the whole suite, runs it again under ThreadSanitizer, builds
# the Debian package and installs, runs and removes it (as root), then runs each fuzz target for a
# short fixed time. Each tree serves every check it can, so that a two-core machine stays well inside
# CI's time.
set -euo pipefail
# Warnings are errors here as in CI, so a warning never first shows on the CI run.
export CI=${CI:-true}
cd "$(dirname "$0")/.."
scripts/setup.sh

fuzz_seconds=${HALVORA_FUZZ_SECONDS:-20}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== Format check (clang-format, .clang-format)"
scripts/format.sh --check

echo "== Clang build with AddressSanitizer + UndefinedBehaviorSanitizer, lock annotations checked (-Wthread-safety -Werror)"
CC=clang CXX=clang++ scripts/build.sh build/clang-asan -DCMAKE_BUILD_TYPE=Debug -DHALVORA_ASAN=ON -DHALVORA_WERROR=ON -DHALVORA_BENCH=OFF
ctest --test-dir build/clang-asan --output-on-failure -j "$(nproc)" --timeout 300

echo "== ThreadSanitizer build"
scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_TSAN=ON -DHALVORA_BENCH=OFF
# Not the Qt widget tests (tests/CMakeLists.txt leaves them out of this tree): Debian's Qt is not
# built with ThreadSanitizer, so the hand-overs inside its event queue and thread pool are invisible
# to it and every cross-thread post shows as a race. Their threading is the main queue alone and they
# run under the sanitizers above; the product's whole-job test, which clicks through the same pages,
# stays out for the same reason.
ctest --test-dir build/tsan --output-on-failure -j "$(nproc)" --timeout 300 -LE application -E '^ProductTest[.]'

echo "== Debian package: build, lintian, then install, run, remove and purge it on this machine"
deb=$(scripts/package.sh --test-package build/package | tail -n 1)
lintian --fail-on error "$deb"
status=0
tests/Packaging/install-test.sh "$deb" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"

echo "== Fuzz targets, ${fuzz_seconds}s each"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_FUZZ=ON >/dev/null
cmake --build build/fuzz --target fuzz_targets -j "$(nproc)"
for target in build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzz)
  corpus=$(mktemp -d)
  seeds=tests/data/fuzz/$name
  [ -d "$seeds" ] || seeds=""
  echo "-- $name"
  scratch=$(mktemp -d) # the target's own temp folder: libFuzzer ends without exit handlers
  TMPDIR="$scratch" "$target" -max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=1 "$corpus" $seeds 2>&1 | tail -n 3
  rm -rf "$corpus" "$scratch"
done
echo "All tests passed"
