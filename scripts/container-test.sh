#!/usr/bin/env bash
# Installs the Debian package as an administrator would, on a clean Debian 12 root booted with
# systemd as process 1 in a container (systemd-nspawn -b), and checks it under the real unit:
# the unit's hardening, the socket's owner and mode, the filter's rules, that the user at the desk
# can do nothing to the unit (no start, reload or stop, with any job mode; a disabled unit stays
# stopped) and needs nothing (a configuration a group member saves is taken up by the daemon
# itself), that an administrator's mode of /etc/halvora-id survives a reinstall, that a mode
# registered with dpkg-statoverride for a group with no name is the new folder's, that crashes
# (once, then up to the start limit) leave no rule and no table the daemon made, and that removal
# and purge then leave neither these nor a failed unit, and the root's file list as it was before.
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
started=$(date +%s)
# A section's heading, with the seconds since the start (the figures say where the time goes).
section() { echo "== $* (at $(($(date +%s) - started)) s)"; }

keep=no
[ "${1:-}" = --keep ] && { keep=yes; shift; }
[ $# -eq 1 ] || { grep -m 1 '^#  *scripts/container-test.sh' "$0" | sed 's/^#  */usage: /' >&2; exit 2; }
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
section "a fresh root from $tarball"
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
# The machine's own firewall service, whose restart flushes the ruleset (Debian's root has it; a
# minimal one may not): installed before the root's file list is taken, as the dependencies are.
run_offline_root apt-get satisfy -y -qq --no-install-recommends nftables >/dev/null ||
  fail "nftables does not install on a clean Debian 12"
# A user without administrator rights, for the desk session.
run_offline_root useradd --create-home --shell /bin/bash desk

# -- boot it ------------------------------------------------------------------------------------
section "boot the root with systemd as process 1 ($machine, network of its own)"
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

section "install"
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

check "the configuration folder is made root:halvora-id, setgid and group-writable" \
  test "$(ct stat -c '%a %U %G' /etc/halvora-id)" = "2775 root halvora-id"

section "the user at the desk (no administrator rights, active local session on seat0)"
session=$(desk sh -c 'for p in Seat Remote Active Class; do
  printf "%s=%s " $p "$(loginctl show-session "$XDG_SESSION_ID" -p $p --value)"; done')
check "desk's session is on seat0, local, active, of class user ($session)" \
  test "$session" = "Seat=seat0 Remote=no Active=yes Class=user "
check "desk may use the daemon's link (polkit: active local user)" \
  desk sh -c 'pkcheck --action-id com.corvane.halvora-id.link.connect --process $$'
check "desk may not start the unit, installed and never enabled" not desk systemctl --no-ask-password start "$unit"
check "which stays stopped" not ct systemctl is-active --quiet "$unit"

section "enable and start the unit as the application's activation does (an administrator approves)"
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

rulesLeft() { { rules iptables; rules ip6tables; } | grep -E 'HALVORA|NFQUEUE' || true; }
tables() { ct nft list tables; }
# (grep reads its whole input here: with pipefail, a grep -q that stops at the first match would
# fail the pipeline when the writer then gets SIGPIPE.)
filtering() { rules iptables | grep NFQUEUE >/dev/null && rules ip6tables | grep NFQUEUE >/dev/null; }
runs_filtering() { ct systemctl is-active --quiet "$unit" && filtering; }
no_rules() { test -z "$(rulesLeft)"; }
no_tables() { test -z "$(tables)"; }
no_failed_unit() { ! ct systemctl list-units --failed --all --plain --no-legend | grep halvora >/dev/null; }
said() { ct journalctl -u "$unit" --no-pager | grep -- "$1" >/dev/null; }
# The clean-up ends at once: the journal may not tie its lines to the unit, so the whole boot's.
logged() {
  ct journalctl -b --no-pager | grep -- "$1" >/dev/null && return 0
  ct journalctl -b --no-pager | grep -E "cleanUp|halvora-networkfilter.service: " | tail -n 30 # for the report
  return 1
}
# Waits up to $1 seconds for a command to succeed.
within() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 5))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  "$@"
}

section "what the desk user may do to the running unit: nothing"
for verb in start reload stop restart try-restart; do
  check "desk may not $verb the unit" not desk systemctl --no-ask-password "$verb" "$unit"
done
# systemd hands polkit the unit and the verb but not the job mode: a start or reload that flushes
# would cancel every job queued on the machine.
check "desk may not start it with --job-mode=flush" not desk systemctl --no-ask-password start --job-mode=flush "$unit"
check "desk may not reload it with --job-mode=flush" not desk systemctl --no-ask-password reload --job-mode=flush "$unit"
check "desk may not disable the unit" not desk systemctl --no-ask-password disable "$unit"
check "the unit still runs with its rules" runs_filtering

section "an administrator switches the unit off: the desk user cannot switch it on"
check "an administrator disables and stops the unit" ct systemctl disable --now "$unit"
check "its rules are gone" no_rules
check "desk may not start the disabled unit" not desk systemctl --no-ask-password start "$unit"
check "which stays stopped" not ct systemctl is-active --quiet "$unit"
check "an administrator enables and starts it again" ct systemctl enable --now "$unit"

section "the administrator's mode of /etc/halvora-id survives a reinstall"
ct chmod 2770 /etc/halvora-id
check "apt reinstalls the package" ct env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$package"
check "the folder keeps the administrator's mode" test "$(ct stat -c '%a %U %G' /etc/halvora-id)" = "2770 root halvora-id"
check "the unit runs again after the reinstall" within 20 ct systemctl is-active "$unit"

section "a configuration saved by a group member is taken up by the daemon itself"
ct usermod -aG halvora-id desk # effective at desk's next session: each desk command is one
invocation=$(ct systemctl show -p InvocationID --value "$unit")
# As the application saves it: a finished file renamed over the record. No systemctl, no D-Bus.
save_as_desk() {
  desk sh -c 'printf "%s\n" "{\"version\": 1, \"enabled\": '"$1"'}" >/etc/halvora-id/.new &&
    mv /etc/halvora-id/.new /etc/halvora-id/filter-configuration.json'
}
check "desk saves a configuration that switches the filter off" save_as_desk false
taken=$(date +%s%N)
check "the daemon takes it up: its rules go" within 10 no_rules
echo "figure: a saved configuration took $(( ($(date +%s%N) - taken) / 1000000 )) ms to take the rules down"
status_off() {
  grep -q '^Filter off (configuration [0-9a-f]*): the filter configuration is not enabled$' \
    <<<"$(ct systemctl show -p StatusText --value "$unit")"
}
# The status follows the rules' removal: the daemon first looks at what is left of them.
check "the unit's status says so (readable without a right)" within 10 status_off
echo "figure: the unit's status: $(ct systemctl show -p StatusText --value "$unit")"
check "desk saves a configuration that switches the filter on" save_as_desk true
check "the daemon takes it up: its rules are back" within 10 filtering
check "desk writes a damaged configuration" desk sh -c 'printf "{\"enabled\": tru" >/etc/halvora-id/filter-configuration.json'
check "the daemon keeps its filter" within 10 said 'cannot be used: the filter stays on'
check "with its rules" filtering
check "desk saves a sound one again" save_as_desk true
check "the daemon was never restarted nor reloaded for it" \
  test "$(ct systemctl show -p InvocationID --value "$unit")" = "$invocation"
check "no reload job ran, ever" not said "Reloading"

section "the machine's firewall service flushes the ruleset: the daemon puts its rules back"
# Debian's nftables service runs `nft flush ruleset` at every stop and start (its default
# /etc/nftables.conf begins with it), which takes the daemon's rules with it.
status_on() { grep -q '^Filter on (configuration [0-9a-f]*)$' <<<"$(ct systemctl show -p StatusText --value "$unit")"; }
put_back_said() {
  test "$(ct journalctl -u "$unit" --no-pager | grep -c "The filter's rules were removed by another program: put back")" -eq "$1"
}
check "the filter is on, its status says so" within 10 status_on
flushed=$(date +%s%N)
check "an administrator restarts the nftables service with its default configuration" ct systemctl restart nftables.service
check "the daemon's rules are back within 10 s" within 10 filtering
echo "figure: the daemon's rules were back $(( ($(date +%s%N) - flushed) / 1000000 )) ms after the nftables restart began"
check "its status says on" within 10 status_on
check "the daemon said once that it put them back" within 10 put_back_said 1
check "the nftables service's own table is there" grep -q "table inet filter" <<<"$(tables)"
flushed=$(date +%s%N)
check "an administrator stops the nftables service (another flush)" ct systemctl stop nftables.service
check "the daemon's rules are back again within 10 s" within 10 filtering
echo "figure: the daemon's rules were back $(( ($(date +%s%N) - flushed) / 1000000 )) ms after the nftables stop began"
check "its status says on" within 10 status_on
check "the daemon said so once more" within 10 put_back_said 2
check "the filter tables are the daemon's own again (nothing of the nftables service's)" \
  test "$(tables)" = "$(printf 'table ip filter\ntable ip6 filter')"

section "crashes: once, then up to the start limit"
main_pid() { ct systemctl show -p MainPID --value "$unit"; }
crash() {
  local pid
  pid=$(main_pid)
  ct systemctl kill -s KILL "$unit"
  # Until a new daemon runs, or the unit gave up.
  for _ in $(seq 100); do
    ct systemctl is-failed --quiet "$unit" && return 0
    [ "$(main_pid)" != "$pid" ] && [ "$(main_pid)" != 0 ] && ct systemctl is-active --quiet "$unit" && return 0
    sleep 0.2
  done
}
crash
check "killed once, the unit starts the daemon again" ct systemctl is-active "$unit"
check "after the crash the clean-up ran" within 10 logged "Cleaned up after the network filter daemon"
check "the restarted daemon filters" within 10 filtering
kills=1
while ! ct systemctl is-failed --quiet "$unit" && [ $kills -lt 10 ]; do
  crash
  kills=$((kills + 1))
done
echo "figure: SIGKILLs until the unit gave up (start limit 5 starts in 60 s): $kills"
check "the unit failed at its start limit" ct systemctl is-failed "$unit"
check "no rule of the daemon is left" no_rules
check "no filter table the daemon made is left" no_tables

section "remove (the unit failed)"
check "apt removes the package" ct env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q halvora-id
check "the daemon does not run" not ct systemctl is-active --quiet "$unit"
check "the unit is disabled" not ct sh -c "ls /etc/systemd/system/*/$unit"
check "no rule of the daemon is left" no_rules
check "no filter table the daemon made is left" no_tables
check "no failed unit is left" no_failed_unit
left=$(ct sh -c 'iptables-save; ip6tables-save' | grep -c '^\*' || true)
echo "figure: netfilter tables left in iptables/ip6tables after removal: $left"

section "purge"
check "apt purges the package" ct env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q halvora-id
ct sh -c 'getent group halvora-id >/dev/null' && echo "note: the group halvora-id stays after purge, as Debian leaves system groups"
nothing_left() { no_rules && no_tables && no_failed_unit; }
check "no rule, no table, no failed unit" nothing_left

section "a mode registered with dpkg-statoverride for a group that has no name"
# Listed as "#4711", which chown refuses as a group's name.
ct dpkg-statoverride --add root '#4711' 0770 /etc/halvora-id
check "apt installs the package with it registered" \
  ct env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$package"
check "the folder is made with that group, as a number, and the registered mode" \
  test "$(ct stat -c '%a %u %g' /etc/halvora-id)" = "770 0 4711"
check "apt purges the package again" ct env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q halvora-id
ct dpkg-statoverride --remove /etc/halvora-id
state=$(ct systemctl is-system-running || true)
echo "figure: the system's state after purge: $state"
after=$(files)
changed=$(diff <(echo "$before") <(echo "$after") | sed -n 's/^\([<>]\) /\1 /p' || true)
check "the root's file list after purge is the one before the install (< gone, > new): ${changed:-none}" \
  test -z "$changed"
echo "figure: this run took $(($(date +%s) - started)) s"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "All container checks passed"
