#!/usr/bin/env bash
# Builds the Debian package from the tree: a release build of the product's programs, installed
# under /usr and /opt/halvora-id and packed by CPack's DEB generator (packaging/CMakeLists.txt).
#
#   HALVORA_BACKEND_API_KEY=KEY scripts/package.sh --project ID [--functions-url URL] [--identity-url URL] [build dir]
#   scripts/package.sh --test-package [backend options] [build dir]
#
# The backend's settings go into the application's BackendService-Info.plist; without the key and
# the project the application cannot sign anybody up, so the script refuses to build a package
# without them. The key comes from HALVORA_BACKEND_API_KEY in the environment, which keeps it out
# of the shell's history and the process list (--api-key KEY is still taken, but any local user
# can read a command line while the build runs): it reaches cmake in an initial-cache
# file that only this user can read and that is removed once cmake has read it, never on cmake's
# command line. The URLs default to the hosted backend.
# --test-package builds one for tests: the backend settings are optional (the application then
# says "Backend configuration failed" and cannot sign up) and its version ends in "~test", so it
# is never taken for a release. The build folder defaults to build/package; the script prints the
# package's path.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '5,6p' "$0" | sed 's/^#  *//' >&2
  exit 2
}
api_key=${HALVORA_BACKEND_API_KEY:-}
project="" functions_url="https://functions.halvora.id/v1" identity_url="https://identity.halvora.id/v1"
test_package=no dir=build/package
while [ $# -gt 0 ]; do
  case $1 in
    --api-key) [ $# -ge 2 ] || usage; api_key=$2; shift 2 ;;
    --project) [ $# -ge 2 ] || usage; project=$2; shift 2 ;;
    --functions-url) [ $# -ge 2 ] || usage; functions_url=$2; shift 2 ;;
    --identity-url) [ $# -ge 2 ] || usage; identity_url=$2; shift 2 ;;
    --test-package) test_package=yes; shift ;;
    -h | --help) usage ;;
    -*) echo "unknown option: $1" >&2; usage ;;
    *) dir=$1; shift ;;
  esac
done
for url in "$functions_url" "$identity_url"; do
  case $url in https://?*) ;; *) echo "the backend's URLs must be https:// ones, not \"$url\"" >&2; exit 2 ;; esac
done
if [ $test_package = no ] && { [ -z "$api_key" ] || [ -z "$project" ]; }; then
  echo "A package needs the backend's settings, or the application cannot sign up:" >&2
  echo "  HALVORA_BACKEND_API_KEY=KEY scripts/package.sh --project ID [--functions-url URL] [--identity-url URL]" >&2
  echo "--test-package builds one for tests." >&2
  exit 2
fi
case $api_key in *$'\n'* | *$'\r'*) echo "the API key must be one line" >&2; exit 2 ;; esac
suffix=""
[ $test_package = yes ] && suffix="~test"

scripts/setup.sh
# Debian's hardening flags, as a package built by debhelper gets them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The key goes to cmake in a file of mode 0600 (mktemp's), as a bracket argument, which cmake takes
# as it stands (no escapes, no variables); the closing bracket is made longer than any run of "="
# in the key. FORCE: it replaces what an earlier configuration left in the cache.
key_cache=$(mktemp)
trap 'rm -f "$key_cache"' EXIT
equals="="
while [[ $api_key == *"]$equals]"* ]]; do equals+="="; done
printf 'set(HALVORA_BACKEND_API_KEY [%s[%s]%s] CACHE STRING "The hosted backend'"'"'s API key" FORCE)\n' \
  "$equals" "$api_key" "$equals" >"$key_cache"
# Every other backend setting is given each time too, so that none stays in the build folder's
# cache from an earlier build of another kind.
cmake -C "$key_cache" -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVORA_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DHALVORA_BACKEND_PROJECT_ID="$project" \
  -DHALVORA_BACKEND_FUNCTIONS_URL="$functions_url" -DHALVORA_BACKEND_IDENTITY_URL="$identity_url" \
  -DHALVORA_PACKAGE_VERSION_SUFFIX="$suffix" >/dev/null
rm -f "$key_cache"
# Only what the package holds; the tests are built by the test command.
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target halvora-id icons debian_changelog
rm -f "$dir"/halvora-id_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
(cd "$dir" && ls "$PWD"/halvora-id_*.deb)
