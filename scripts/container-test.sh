#!/usr/bin/env bash
# Installs the Debian package as an administrator would, on a clean Debian 12 root booted with
# systemd as process 1 in a container (systemd-nspawn -b), and checks it under the real unit:
# the unit's hardening, the socket's owner and mode, the filter's rules, what the user at the desk
# may do, removal and purge, and that purging leaves the root's file list as it was before.
# Run by hand, as root (README, "The Debian package"):
#
#   scripts/container-test.sh [--keep] <halvora-id_*.deb>
#
# Needs debootstrap and systemd-nspawn (systemd-container) and Debian's mirror for the first run:
# the clean root is made once and kept as build/container/debian12-root.tar, so later runs unpack
# it in seconds. The package's dependencies come from the mirror (only they are installed, with
# apt's --no-install-recommends, before the root's file list is taken). The booted container has a
# network of its own (loopback only), so the filter's rules never touch this machine's traffic.
# --keep leaves the container's root in build/container/root for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

keep=no
[ "${1:-}" = --keep ] && { keep=yes; shift; }
[ $# -eq 1 ] || { sed -n '7p' "$0" | sed 's/^#  *//' >&2; exit 2; }
deb=$(realpath "$1")
unit=halvora-networkfilter.service
# The mirror this machine's apt uses (DEBIAN_MIRROR overrides): the first Debian archive its
# sources name, in the deb822 form or the one-line form.
host_mirror() {
  { grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources || true
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list || true
  } | awk '$1 == "URIs:" { print $2 } $1 == "deb" { print ($2 ~ /^\[/) ? $3 : $2 }' |
    awk '!/-security/ && /\/debian\/*$/ { print; exit }'
}
mirror=${DEBIAN_MIRROR:-$(host_mirror)}
cache=$PWD/build/container
tarball=$cache/debian12-root.tar
root=$cache/root
machine=halvora-test-$$

fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, systemd-nspawn)"
for tool in debootstrap systemd-nspawn nsenter; do
  command -v $tool >/dev/null || fail "$tool is missing (apt install debootstrap systemd-container)"
done
[ -f "$deb" ] || fail "no package at $1"
[ -n "$mirror" ] || fail "no Debian mirror in /etc/apt/sources*: set DEBIAN_MIRROR"

nspawn_pid=""
cleanup() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    ct systemctl poweroff >/dev/null 2>&1 || kill -TERM "$nspawn_pid" 2>/dev/null || true
    for _ in $(seq 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 1; done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
  fi
  [ $keep = yes ] || rm -rf "$root"
}
trap cleanup EXIT

# -- the clean root, made once ------------------------------------------------------------------
mkdir -p "$cache"
if [ ! -f "$tarball" ]; then
  echo "== debootstrap Debian 12 into $cache (once; a few minutes)"
  rm -rf "$cache/bootstrap"
  # systemd-sysv makes systemd the root's init; dbus is systemd's bus.
  debootstrap --include=systemd-sysv,dbus bookworm "$cache/bootstrap" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    fail "debootstrap failed: see $cache/debootstrap.log"
  tar -C "$cache/bootstrap" --numeric-owner -cpf "$tarball.part" . && mv "$tarball.part" "$tarball"
  rm -rf "$cache/bootstrap"
fi
echo "== a fresh root from $tarball"
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" --numeric-owner -xpf "$tarball"
echo "halvora-test" >"$root/etc/hostname"

# -- what the package pulls, then its dependencies alone (the machine's network, not booted) ------
run_offline_root() {
  # Without machined, nspawn complains that it cannot remove its propagation folder: harmless.
  systemd-nspawn -q -D "$root" --register=no --keep-unit --bind-ro="$(dirname "$deb")":/mnt/package \
    -E DEBIAN_FRONTEND=noninteractive -- "$@" 2> >(grep -v 'nspawn/propagate' >&2)
}
package=/mnt/package/$(basename "$deb")
run_offline_root apt-get update -qq >/dev/null
size() { sed -n 's/^After this operation, \(.*\) of additional disk space will be used.*/\1/p'; }
count() { sed -n 's/^\([0-9]*\) upgraded, \([0-9]*\) newly installed.*/\2/p'; }
with=$(run_offline_root apt-get install --assume-no "$package" 2>/dev/null || true)
without=$(run_offline_root apt-get install --assume-no --no-install-recommends "$package" 2>/dev/null || true)
echo "figure: installing with Recommends: $(count <<<"$with") packages, $(size <<<"$with")"
echo "figure: installing with --no-install-recommends: $(count <<<"$without") packages, $(size <<<"$without")"
depends=$(dpkg-deb -f "$deb" Depends)
run_offline_root apt-get satisfy -y -qq --no-install-recommends "$depends" >/dev/null ||
  fail "the package's dependencies do not install on a clean Debian 12"
# A user without administrator rights, for the desk session.
run_offline_root useradd --create-home --shell /bin/bash desk

# -- boot it ------------------------------------------------------------------------------------
echo "== boot the root with systemd as process 1 ($machine, network of its own)"
# --register=no --keep-unit: the host need not run systemd or machined.
systemd-nspawn -q -D "$root" -M "$machine" -b --register=no --keep-unit --private-network \
  --bind-ro="$(dirname "$deb")":/mnt/package --console=passive >"$cache/boot.log" 2>&1 &
nspawn_pid=$!
leader=""
for _ in $(seq 100); do
  leader=$(pgrep -P "$nspawn_pid" | head -n 1 || true)
  [ -n "$leader" ] && [ "$(cat /proc/"$leader"/comm 2>/dev/null)" = systemd ] && break
  sleep 0.1
done
[ -n "$leader" ] || fail "the container did not start: $(tail -n 5 "$cache/boot.log")"
# A command inside the booted container, as root.
ct() { nsenter --target "$leader" --mount --uts --ipc --net --pid -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
state=""
for _ in $(seq 120); do
  # "Failed to connect to bus" until systemd has its private socket.
  state=$(ct timeout 120 systemctl is-system-running --wait 2>/dev/null || true)
  [ -n "$state" ] && break
  sleep 0.5
done
case $state in running | degraded) ;; *) fail "systemd did not come up in the container: $state" ;; esac
echo "ok: systemd runs as process 1 in the container ($state)"
# A command as the desk user, in a session of its own on seat0 as a graphical login makes one:
# local, active, class user. The container has no VTs, so the session has no VT number.
# systemd expands $NAME in a command line: each $ is doubled to reach the shell as it stands.
desk() {
  local args=() arg
  for arg in "$@"; do args+=("${arg//\$/\$\$}"); done
  ct systemd-run --quiet --wait --pipe --collect --uid=desk -p PAMName=login -E XDG_SEAT=seat0 \
    -E XDG_SESSION_CLASS=user -E XDG_SESSION_TYPE=wayland -- "${args[@]}"
}
# A check that fails is reported and the run goes on, so that one run shows every fault; the
# script fails at its end.
failures=()
not() { ! "$@"; }
check() {
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then
    echo "ok: $what"
  else
    [ -n "$out" ] && echo "$out" >&2
    echo "FAILED: $what" >&2
    failures+=("$what")
  fi
}

# The whole root's file list, less what the running system keeps changing.
files() {
  ct find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /var/tmp \
    -o -path /var/log -o -path /var/cache -o -path /var/lib/systemd/timers -o -path /var/lib/systemd/linger \
    -o -path /var/lib/systemd/random-seed -o -path '/var/lib/dpkg/*-old' -o -path /var/lib/apt/lists \
    -o -path /home/desk \) -prune -o -print | sort
}
before=$(files)
check "the root has /opt before the install" ct test -d /opt

echo "== install"
check "apt installs the package with what the root has (nothing downloaded, no Recommends)" \
  ct env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$package"
check "installing enables and starts nothing" test "$(ct systemctl is-enabled "$unit" || true)" = disabled
check "systemd accepts the installed unit (no man-db needed)" ct systemd-analyze verify "$unit"
check "the application starts with the libraries the package depends on (offscreen)" \
  desk sh -c 'export QT_QPA_PLATFORM=offscreen; halvora-id >/tmp/app.log 2>&1 & pid=$!;
    for i in $(seq 100); do grep -q applicationDidFinishLaunching /tmp/app.log && break; sleep 0.1; done;
    sleep 1; kill -0 $pid && grep -q applicationDidFinishLaunching /tmp/app.log; status=$?;
    kill $pid; cat /tmp/app.log >&2; exit $status'
case $(dpkg-deb -f "$deb" Version) in
  *~test) echo "note: a test package: its application may lack the backend's settings" ;;
  *) check "the application has the backend's settings (it can sign up)" \
       not grep -q "Backend configuration failed" <<<"$(ct cat /tmp/app.log)" ;;
esac

echo "== enable and start the unit as the application's activation does"
ct sh -c 'printf "%s\n" "{\"version\": 1, \"enabled\": true}" >/etc/halvora-id/filter-configuration.json'
check "an administrator enables and starts the unit" ct systemctl enable --now "$unit"
for _ in $(seq 50); do ct systemctl is-active --quiet "$unit" && break; sleep 0.2; done
check "the unit is active" ct systemctl is-active "$unit"
exposure=$(ct systemd-analyze security --no-pager "$unit" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "figure: systemd-analyze security exposure: $exposure"
check "the unit's exposure is 2.5 or less ($exposure)" awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.5) }'
socket=$(ct find /run/halvora-id -maxdepth 1 -type s | head -n 1)
owner=$(ct stat -c '%a %U %G' "$socket")
echo "figure: socket $socket: $owner"
check "the socket is root:halvora-id, mode 0666 (polkit decides who may connect)" test "$owner" = "666 root halvora-id"
journal=$(ct journalctl -b -u "$unit" --no-pager)
check "the daemon gave its socket to the group without a complaint" not grep -q 'cannot give the socket' <<<"$journal"
rules() { ct sh -c "$1-save"; }
check "the filter's queue rules are in place (IPv4)" grep -q NFQUEUE <<<"$(rules iptables)"
check "the filter's queue rules are in place (IPv6)" grep -q NFQUEUE <<<"$(rules ip6tables)"

echo "== the user at the desk (no administrator rights, active local session on seat0)"
session=$(desk sh -c 'for p in Seat Remote Active Class; do
  printf "%s=%s " $p "$(loginctl show-session "$XDG_SESSION_ID" -p $p --value)"; done')
check "desk's session is on seat0, local, active, of class user ($session)" \
  test "$session" = "Seat=seat0 Remote=no Active=yes Class=user "
check "desk may use the daemon's link (polkit: active local user)" \
  desk sh -c 'pkcheck --action-id com.corvane.halvora-id.link.connect --process $$'
check "desk may start the unit (a no-op while it runs)" desk systemctl --no-ask-password start "$unit"
check "desk may not stop the unit" not desk systemctl --no-ask-password stop "$unit"
check "desk may not restart the unit" not desk systemctl --no-ask-password restart "$unit"
check "desk may not disable the unit" not desk systemctl --no-ask-password disable "$unit"
# Reloading rereads the filter configuration: the desk user's way to apply it. Twenty in a row stay
# well inside any start limit and leave the daemon running with its rules.
check "desk may reload the unit" desk systemctl --no-ask-password reload "$unit"
check "twenty reloads by desk in a row" desk sh -c 'for i in $(seq 20); do systemctl --no-ask-password reload '"$unit"' || exit 1; done'
check "the unit still runs" ct systemctl is-active "$unit"
check "with its queue rules (IPv4)" grep -q NFQUEUE <<<"$(rules iptables)"

echo "== remove"
check "apt removes the package" ct env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q halvora-id
check "the daemon stopped" not ct systemctl is-active --quiet "$unit"
check "the unit is disabled" not ct sh -c "ls /etc/systemd/system/*/$unit"
check "its queue rules are gone (IPv4)" not grep -q NFQUEUE <<<"$(rules iptables)"
check "its queue rules are gone (IPv6)" not grep -q NFQUEUE <<<"$(rules ip6tables)"
left=$(ct sh -c 'iptables-save; ip6tables-save' | grep -c '^\*' || true)
echo "figure: netfilter tables left in iptables/ip6tables after removal: $left"

echo "== purge"
check "apt purges the package" ct env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q halvora-id
ct sh -c 'getent group halvora-id >/dev/null' && echo "note: the group halvora-id stays after purge, as Debian leaves system groups"
after=$(files)
changed=$(diff <(echo "$before") <(echo "$after") | sed -n 's/^\([<>]\) /\1 /p' || true)
check "the root's file list after purge is the one before the install (< gone, > new): ${changed:-none}" \
  test -z "$changed"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "All container checks passed"
