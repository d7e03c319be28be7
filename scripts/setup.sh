#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Idempotent: asks apt only for what is missing, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format git
  libgtest-dev libgmock-dev libbenchmark-dev
  libplist-dev libplist++-dev libsqlite3-dev sqlite3 nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev openssl
  libnetfilter-queue-dev libnetfilter-conntrack-dev iptables iproute2 tcpdump util-linux
  libsystemd-dev libsdbus-c++-dev dbus polkitd duktape-dev nftables gnome-keyring
  qt6-base-dev libicu-dev libphonenumber-dev librlottie-dev libsecret-1-dev
  libprotobuf-dev
  gnutls-bin libgnutls28-dev dnsutils curl python3
  dpkg-dev lintian desktop-file-utils appstream librsvg2-bin debootstrap systemd-container
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
