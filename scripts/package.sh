#!/usr/bin/env bash
# Builds the Debian package from the tree: a release build of the product's programs, installed
# under /usr and /opt/halvora-id and packed by CPack's DEB generator (packaging/CMakeLists.txt).
#   scripts/package.sh [build dir]     default build/package; prints the package's path
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
dir=${1:-build/package}
# Debian's hardening flags, as a package built by debhelper gets them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVORA_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
# Only what the package holds; the tests are built by the test command.
targets=(halvora-networkfilter icons debian_changelog)
cmake --build "$dir" --target help | grep -q '^halvora-id:' && targets+=(halvora-id)
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"
rm -f "$dir"/halvora-id_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$PWD/$dir"/halvora-id_*.deb
