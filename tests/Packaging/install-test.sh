#!/usr/bin/env bash
# Installs the Debian package on this machine, runs the installed daemon the way its unit does,
# turns the filter on as the application's activation does, kills it and runs its clean-up as the
# unit does after every end, reinstalls it over a configuration folder whose mode an administrator
# changed, then removes and purges the package, installs it with an owner and mode registered with
# dpkg-statoverride (a named group, then one with only a number), checking each step and that
# nothing of it is left.
# Needs root and a machine without halvora-id; otherwise it exits 77 (skipped) and says why.
#
# Without systemd as process 1 (containers, CI) nothing can start the unit: the test starts the
# installed program itself with the unit's folders, environment, capability bounding set and
# supplementary groups (read from the installed unit), in a network namespace of its own so that
# its netfilter rules never touch this machine's traffic, and stops it with SIGTERM as systemd (and
# the package's prerm, through it) would. scripts/container-test.sh runs the package under a real
# systemd in a container.
#
#   tests/Packaging/install-test.sh <halvora-id_*.deb>
set -euo pipefail
deb=$(realpath "$1")
unit=halvora-networkfilter.service
bundle=/opt/halvora-id
program=$bundle/Contents/Library/SystemExtensions/com.corvane.halvora-id.NetworkFilter.systemextension/Contents/MacOS/com.corvane.halvora-id.NetworkFilter
netns=halvora-package-test-$$

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
check() {
  local what=$1 out
  shift
  out=$("$@" 2>&1) || { echo "$out" >&2; fail "$what"; }
  echo "ok: $what"
}
# dpkg, waiting while another installation holds its lock (other work may run apt meanwhile).
pkg() {
  local out
  for _ in $(seq 300); do
    if out=$(dpkg "$@" 2>&1); then return 0; fi
    grep -q "lock" <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 2
  done
  echo "$out" >&2
  return 1
}

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
dpkg-query -W -f='${Status}' halvora-id 2>/dev/null | grep -q ' installed' && skip "halvora-id is installed on this machine already"
[ -d /run/systemd/system ] && skip "systemd runs here: this test would start the daemon beside it"

# Everything with the product's name, outside the places where other work lives.
traces() {
  find /etc /opt /usr /var/lib /var/cache/halvora-id /run -xdev -name '*halvora*' -not -path '/run/netns/*' \
    -not -path '/run/user/*' -print 2>/dev/null | sort || true
}
# The whole system's file list, for what dpkg may add or take away beside the product's own paths
# (such as a folder it owned with the package). Home folders, caches, logs and runtime state change
# with other work on the machine.
system_files() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /var/tmp \
    -o -path /var/cache -o -path /var/log -o -path /var/backups -o -path /var/lib/apt/lists \
    -o -path /var/lib/dpkg/updates -o -path '/var/lib/dpkg/*-old' -o -path /home -o -path /root \
    -o -path /work -o -path /mnt -o -path /media \) -prune -o -print 2>/dev/null | sort || true
}
group_before=$(getent group halvora-id || true)
traces_before=$(traces)
system_before=$(mktemp)
system_files >"$system_before"
daemon=""
statoverride=""
cleanup() {
  [ -n "$daemon" ] && kill -TERM "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  [ -n "$statoverride" ] && dpkg-statoverride --remove /etc/halvora-id >/dev/null 2>&1 || true
  ip netns delete "$netns" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' halvora-id 2>/dev/null | grep -q 'installed\|config-files'; then
    pkg --purge halvora-id || true
  fi
  rm -rf /run/halvora-id
  rm -f "$system_before" "${system_after:-}"
  if [ -z "$group_before" ] && getent group halvora-id >/dev/null; then groupdel halvora-id; fi
}
trap cleanup EXIT

echo "== install $(basename "$deb")"
check "the package installs with what this machine has (nothing downloaded)" pkg -i "$deb"
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || fail "listed but missing: $path"
done < <(dpkg -L halvora-id)
check "the daemon's program sits in its bundle inside the application's" test -x "$program"
check "halvora-id is a command that leads into the bundle" \
  test "$(readlink /usr/bin/halvora-id)" = "$bundle/Contents/MacOS/halvora-id"
if [ -e "$bundle/Contents/MacOS/halvora-id" ]; then
  check "the application's program is there" test -x "$bundle/Contents/MacOS/halvora-id"
  # The command starts the installed application (offscreen, with folders of its own), which finds
  # its bundle's resources and keeps running until told to quit.
  home=$(mktemp -d)
  mkdir -m 0700 "$home/run"
  XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run \
    QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=$home/no-bus halvora-id >"$home/log" 2>&1 &
  app_pid=$!
  for _ in $(seq 100); do grep -q "applicationDidFinishLaunching" "$home/log" && break; sleep 0.1; done
  sleep 1
  check "the halvora-id command starts the installed application" \
    sh -c "kill -0 $app_pid && grep -q applicationDidFinishLaunching '$home/log'"
  case $(dpkg-deb -f "$deb" Version) in
    *~test) ;; # a test package may lack the backend's settings
    *) check "the application has the backend's settings (it can sign up)" \
         sh -c "! grep -q 'Backend configuration failed' '$home/log'" ;;
  esac
  kill -TERM "$app_pid"
  wait "$app_pid" || true
  rm -rf "$home"
fi
check "the unit runs the installed program" grep -qxF "ExecStart=\"$program\"" /usr/lib/systemd/system/$unit
check "after every end of the daemon the unit runs its clean-up" \
  grep -qxF "ExecStopPost=-\"$program\" --clean-up" /usr/lib/systemd/system/$unit
# Without --man=no: the unit's documentation must be there whether or not man-db is installed.
check "systemd accepts the installed unit" systemd-analyze verify /usr/lib/systemd/system/$unit
check "the group exists" getent group halvora-id
check "the configuration folder belongs to the group, setgid and group-writable" \
  test "$(stat -c '%a %U %G' /etc/halvora-id)" = "2775 root halvora-id"
check "installing enables nothing" test "$(systemctl is-enabled $unit 2>/dev/null || true)" = disabled
check "the desktop entry is valid" desktop-file-validate /usr/share/applications/com.corvane.halvora-id.desktop
check "the AppStream metadata is valid" appstreamcli validate --no-net /usr/share/metainfo/com.corvane.halvora-id.metainfo.xml
check "the icon is in the hicolor theme, scalable and 48x48" \
  test -s /usr/share/icons/hicolor/scalable/apps/com.corvane.halvora-id.svg -a -s /usr/share/icons/hicolor/48x48/apps/com.corvane.halvora-id.png
check "the link's polkit policy is in place" test -s /usr/share/polkit-1/actions/com.corvane.halvora-id.policy
check "no polkit rule of the package's: the unit keeps systemd's own" \
  sh -c "! dpkg -L halvora-id | grep -q '/rules.d/'"
check "no tmpfiles entry resets the configuration folder at boot" sh -c "! dpkg -L halvora-id | grep -q 'tmpfiles.d'"

echo "== polkit takes the policy (its own daemon, on a private system bus)"
polkit_dir=$(mktemp -d)
chmod 755 "$polkit_dir" # polkitd drops to its own user before it connects
cat >"$polkit_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><listen>unix:path=$polkit_dir/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$polkit_dir/bus.conf" --nofork --nopidfile --nosyslog 2>/dev/null &
bus_pid=$!
for _ in $(seq 50); do [ -S "$polkit_dir/bus" ] && break; sleep 0.1; done
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$polkit_dir/bus /usr/lib/polkit-1/polkitd >"$polkit_dir/polkitd.log" 2>&1 &
polkitd_pid=$!
for _ in $(seq 100); do grep -q "Acquired the name" "$polkit_dir/polkitd.log" && break; sleep 0.1; done
check "polkit starts with the package's files in place" \
  sh -c "grep -q 'Finished loading, compiling and executing' '$polkit_dir/polkitd.log' && ! grep -qi 'halvora' '$polkit_dir/polkitd.log'"
sleep 60 &
subject=$!
status=0
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$polkit_dir/bus timeout 10 pkcheck --action-id com.corvane.halvora-id.link.connect \
  --process "$subject,$(awk '{print $22}' /proc/$subject/stat),65534" >/dev/null 2>&1 || status=$?
check "polkit knows the link's action and refuses a process outside any session" test "$status" -eq 1
kill "$subject" "$polkitd_pid" "$bus_pid" 2>/dev/null || true
wait "$subject" "$polkitd_pid" "$bus_pid" 2>/dev/null || true
rm -rf "$polkit_dir"

echo "== turn it on as the application does, and run it as the unit does"
check "the unit can be enabled" systemctl enable --quiet $unit
printf '%s\n' '{"version": 1, "enabled": true}' >/etc/halvora-id/filter-configuration.json
install -d -m 0700 /var/lib/halvora-id
install -d -m 0755 /run/halvora-id
ip netns add "$netns"
log=$(mktemp)
# The unit's capability bounding set and supplementary groups, as setpriv takes them: root without
# CAP_CHOWN can give its socket only to a group it is in.
unit_setting() { sed -n "s/^$1=//p" /usr/lib/systemd/system/$unit | tail -n 1; }
caps=$(unit_setting CapabilityBoundingSet | tr 'A-Z' 'a-z' | sed 's/cap_/+/g; s/ \+/,/g')
groups=""
for name in $(unit_setting SupplementaryGroups); do groups+=${groups:+,}$(getent group "$name" | cut -d: -f3); done
check "the unit bounds the daemon's capabilities and names its groups" test -n "$caps" -a -n "$groups"
# The installed program as the unit runs it, with arguments (--clean-up: its ExecStopPost).
as_the_unit() {
  STATE_DIRECTORY=/var/lib/halvora-id RUNTIME_DIRECTORY=/run/halvora-id ip netns exec "$netns" \
    setpriv --bounding-set "-all,$caps" --inh-caps "-all,$caps" --ambient-caps "$caps" --groups "$groups" \
    --no-new-privs -- "$program" "$@"
}
start_daemon() {
  : >"$log"
  # A simple command (not as_the_unit), so that $! is the daemon itself: ip and setpriv exec it.
  STATE_DIRECTORY=/var/lib/halvora-id RUNTIME_DIRECTORY=/run/halvora-id ip netns exec "$netns" \
    setpriv --bounding-set "-all,$caps" --inh-caps "-all,$caps" --ambient-caps "$caps" --groups "$groups" \
    --no-new-privs -- "$program" 2>"$log" &
  daemon=$!
  for _ in $(seq 100); do grep -q "Filter started\|Failed to apply" "$log" && break; sleep 0.1; done
}
in_netns() { ip netns exec "$netns" "$@"; }
start_daemon
check "the installed daemon starts its filter with the unit's capabilities" grep -q "Filter started" "$log"
socket=$(find /run/halvora-id -maxdepth 1 -type s | head -n 1)
check "its socket is in /run/halvora-id, open to polkit's decision, owned by root and the group" \
  test "$(stat -c '%a %U %G' "$socket")" = "666 root halvora-id"
check "it gave the socket to the group without a complaint" sh -c "! grep -q 'cannot give the socket' '$log'"
check "its store is in /var/lib/halvora-id" test -n "$(ls -A /var/lib/halvora-id)"
check "its queue rules are installed" sh -c "ip netns exec $netns iptables-save | grep -q NFQUEUE"
kill -TERM "$daemon"
wait "$daemon" || fail "the daemon did not end cleanly: $(tail -n 5 "$log")"
daemon=""
check "stopped, it has taken its rules down" sh -c "! ip netns exec $netns iptables-save | grep -q NFQUEUE"
check "and the filter tables iptables made for them" test -z "$(in_netns nft list tables)"

start_daemon
check "started again, it filters" grep -q "Filter started" "$log"
kill -KILL "$daemon"
wait "$daemon" 2>/dev/null || true
daemon=""
check "killed, it left its rules and tables" sh -c "ip netns exec $netns iptables-save | grep -q NFQUEUE && ip netns exec $netns nft list tables | grep -q filter"
check "the clean-up runs with the unit's capabilities" as_the_unit --clean-up
check "the clean-up took its rules down (IPv4 and IPv6)" \
  sh -c "! ip netns exec $netns iptables-save | grep -q HALVORA && ! ip netns exec $netns ip6tables-save | grep -q HALVORA"
check "and the filter tables the daemon made" test -z "$(in_netns nft list tables)"
ip netns delete "$netns"
rm -rf /run/halvora-id # systemd removes the unit's runtime folder when it stops
rm -f "$log"

echo "== reinstall over a configuration folder an administrator changed"
chmod 0750 /etc/halvora-id # (chmod keeps a folder's setgid bit: 2750)
chgrp root /etc/halvora-id
changed=$(stat -c '%a %U %G' /etc/halvora-id)
check "the package installs again over itself" pkg -i "$deb"
check "the folder keeps the administrator's mode and group ($changed)" \
  test "$(stat -c '%a %U %G' /etc/halvora-id)" = "$changed" -a "$changed" != "2775 root halvora-id"

echo "== remove"
pkg --remove halvora-id
check "the unit is disabled again" sh -c "! ls /etc/systemd/system/*/$unit >/dev/null 2>&1"
check "the program, the command and the unit are gone" \
  test ! -e "$bundle" -a ! -L /usr/bin/halvora-id -a ! -e /usr/lib/systemd/system/$unit
check "configuration and state stay until purge" test -d /etc/halvora-id -a -d /var/lib/halvora-id

echo "== purge"
pkg --purge halvora-id
check "purging removes configuration and state" test ! -e /etc/halvora-id -a ! -e /var/lib/halvora-id
check "dpkg no longer knows the package" sh -c "! dpkg-query -W -f='\${Status}' halvora-id 2>/dev/null | grep -q ."

echo "== a mode registered with dpkg-statoverride is the folder's when the package makes it, a nameless group's too"
statoverride=yes
dpkg-statoverride --add root halvora-id 0750 /etc/halvora-id
check "the package installs with the override registered" pkg -i "$deb"
check "the folder is made with the registered mode" test "$(stat -c '%a %U %G' /etc/halvora-id)" = "750 root halvora-id"
check "the package purges" pkg --purge halvora-id
dpkg-statoverride --remove /etc/halvora-id
# A group that has no name is registered and listed as "#<number>" (chown refuses that form).
gid=4711
while getent group "$gid" >/dev/null; do gid=$((gid + 1)); done
dpkg-statoverride --add root "#$gid" 0770 /etc/halvora-id
# What a configure interrupted while making the folder leaves: its temporary, half made.
mkdir -m 0700 /etc/.halvora-id.new
check "the package installs with a group that has no name registered" pkg -i "$deb"
check "the folder is made with that group, as a number, and the registered mode" \
  test "$(stat -c '%a %u %g' /etc/halvora-id)" = "770 0 $gid"
check "and no temporary folder is left" test ! -e /etc/.halvora-id.new
check "the package purges" pkg --purge halvora-id
dpkg-statoverride --remove /etc/halvora-id
statoverride=""
if [ -z "$group_before" ]; then
  echo "note: the group halvora-id stays after purge, as Debian leaves system groups; the test removes it"
  groupdel halvora-id
fi
check "nothing of the package is left" test "$(traces)" = "$traces_before"
# Beyond the product's paths: what changed in the system's file list since before the install, less
# what packages installed meanwhile by other work on this machine own.
system_after=$(mktemp)
system_files >"$system_after"
changed=$(diff "$system_before" "$system_after" | sed -n 's/^\([<>]\) /\1 /p' | while read -r side path; do
  if [ "$side" = ">" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
  echo "$side $path"
done)
rm -f "$system_before" "$system_after"
check "the system's files are as before the install (< gone, > new): ${changed:-none}" test -z "$changed"
echo "All package checks passed"
