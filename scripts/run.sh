#!/usr/bin/env bash
# Runs the whole product on local defaults: builds it, then starts
#   - the backend emulator (countries, SMS codes, sign-in, translations); the SMS codes it "sends"
#     print here;
#   - the classification stand-in with a small demo table, and a web server for the demo names;
#   - a private D-Bus with a service-manager stand-in, which runs the filter daemon when the
#     application activates it (as systemd runs the unit), and a notification server whose
#     notifications print here;
#   - the application window; without a display it runs offscreen, and the script says so and
#     turns the filter on itself with the demo block list, as a signed-in application would.
# As root the daemon filters this machine's outbound traffic; with --netns only the traffic of a
# network namespace of its own (where the stand-ins and the demo web server run too). Not as root it
# serves its link but installs no filter rule. Ctrl-C, or Ctrl+Q in the window, stops all of it; the
# daemon takes its rules down as it ends, and the script checks that none is left. Stopping goes on
# when the output is gone (a pipe whose reader ended first) and when Ctrl-C comes again (that ends
# what is left at once). A run first clears what an earlier, interrupted one left. Started again
# while the demo runs, the script only starts the application with the demo's environment, which
# brings the running application's window back. State stays in build/run.
#
#   scripts/run.sh [--netns]
set -euo pipefail
cd "$(dirname "$0")/.."
ns_name=halvora-run
netns=""
[ "${1:-}" = --netns ] && netns=$ns_name
root=no
[ "$(id -u)" -eq 0 ] && root=yes
[ -n "$netns" ] && [ $root = no ] && { echo "--netns needs root" >&2; exit 2; }

# Fixed local ports: the build writes them into the bundles' settings.
backend_port=47443 classifier_port=47444 web_port=47480
tree=build/local
run=$PWD/build/run

app=$PWD/$tree/bundles/Halvora\ ID.app/Contents/MacOS/halvora-id
# The daemon the application carries, as the unit runs it from the installed bundle.
extension=com.corvane.halvora-id.NetworkFilter
daemon=$(dirname "$app")/../Library/SystemExtensions/$extension.systemextension/Contents/MacOS/$extension
standins=$PWD/$tree/tools

# The start time (in clock ticks since boot) of a process, which tells it from a later one that got
# the same id.
process_start() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  local IFS=' '
  # shellcheck disable=SC2086
  set -- $stat
  printf '%s\n' "${20}"
}

# True while the process exists and has not ended (a child that ended stays a zombie until waited).
running() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

# A second start while the demo runs: the application, started with the demo's environment, hands
# over to the running one, which shows its window again.
if [ -s "$run/demo.pid" ]; then
  read -r demo_pid demo_start <"$run/demo.pid" || true
  if [ -n "${demo_pid:-}" ] && [ "$(process_start "$demo_pid" || true)" = "${demo_start:-}" ]; then
    if [ ! -s "$run/demo.env" ]; then
      echo "The demo (pid $demo_pid) is still starting; start this again once it says it runs." >&2
      exit 1
    fi
    echo "The demo runs already (pid $demo_pid): bringing its window back."
    # shellcheck disable=SC1091
    . "$run/demo.env"
    exec "$app"
  fi
fi

# What an earlier run that was cut short left: its namespace and whatever runs in it, its helpers
# (recognised by this run folder in their arguments), and this tree's application and daemon.
clear_leftovers() {
  local left=() dir pid argv exe app_exe daemon_exe
  app_exe=$(realpath -m "$app") daemon_exe=$(realpath -m "$daemon")
  if [ -e "/run/netns/$ns_name" ]; then
    while read -r pid; do [ -n "$pid" ] && left+=("$pid"); done < <(ip netns pids "$ns_name" 2>/dev/null)
  fi
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = $$ ] && continue
    argv=$( { tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null) || continue
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || exe=""
    exe=${exe% (deleted)}
    case "${argv%%$'\n'*}" in
      python3 | */python3 | dbus-daemon | */dbus-daemon | */notification-server-standin | */systemd-manager-standin | tail)
        [[ $argv == *"$run/"* ]] && left+=("$pid")
        continue
        ;;
    esac
    if [ -n "$exe" ] && { [ "$exe" = "$app_exe" ] || [ "$exe" = "$daemon_exe" ]; }; then
      left+=("$pid")
    fi
  done
  if [ ${#left[@]} -gt 0 ]; then
    echo "== Ending ${#left[@]} processes an earlier run left"
    kill -TERM "${left[@]}" 2>/dev/null || true
    local still=("${left[@]}")
    for _ in $(seq 100); do
      local alive=()
      for pid in "${still[@]}"; do running "$pid" && alive+=("$pid"); done
      still=(${alive[@]+"${alive[@]}"})
      [ ${#still[@]} -eq 0 ] && break
      sleep 0.1
    done
    [ ${#still[@]} -eq 0 ] || kill -KILL "${still[@]}" 2>/dev/null || true
  fi
  if [ -e "/run/netns/$ns_name" ]; then
    echo "== Deleting the namespace $ns_name an earlier run left"
    ip netns delete "$ns_name" 2>/dev/null || true
  fi
  rm -f "$run/demo.pid" "$run/demo.env"
}
clear_leftovers
mkdir -p "$run"
echo "$$ $(process_start $$)" >"$run/demo.pid"

scripts/setup.sh
echo "== Building (${tree}; the first time takes a few minutes)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVORA_BENCH=OFF "${launcher[@]}" \
  -DHALVORA_CLASSIFIER_ENDPOINT="https://127.0.0.1:$classifier_port" \
  -DHALVORA_BACKEND_API_KEY=emulator-api-key -DHALVORA_BACKEND_PROJECT_ID=halvora-emulator \
  -DHALVORA_BACKEND_FUNCTIONS_URL="https://127.0.0.1:$backend_port/functions/v1" \
  -DHALVORA_BACKEND_IDENTITY_URL="https://127.0.0.1:$backend_port/identity/v1" \
  -DHALVORA_APPLICATIONS_FOLDER="$PWD/$tree/bundles" >/dev/null
cmake --build "$tree" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target halvora-id systemd-manager-standin notification-server-standin | tail -n 1
mkdir -p "$run"/{state,runtime,config,tls,xdg-config,xdg-data,xdg-cache}
chmod 755 "$run" "$run/runtime"
export STATE_DIRECTORY=$run/state RUNTIME_DIRECTORY=$run/runtime CONFIGURATION_DIRECTORY=$run/config
export XDG_CONFIG_HOME=$run/xdg-config XDG_DATA_HOME=$run/xdg-data XDG_CACHE_HOME=$run/xdg-cache
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -p "$run/xdg-runtime" && chmod 700 "$run/xdg-runtime"
  export XDG_RUNTIME_DIR=$run/xdg-runtime
fi

# One certificate authority for both local HTTPS services; the daemon and the application trust it
# through HALVORA_CA_FILE.
tls=$run/tls
if [ ! -s "$tls/server.pem" ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -subj "/CN=Halvora ID local CA" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 3650 \
    -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
fi
export HALVORA_CA_FILE=$tls/ca.pem

# The demo table: two names in blocked families, everything else clean.
cat >"$run/classifications.json" <<'JSON'
{
  "phishing.demo.halvora.test": {"body": {"status_code": 1, "status_message": "phishing", "categories": []}},
  "malware.demo.halvora.test": {"body": {"status_code": 1, "status_message": ["malware"], "categories": []}},
  "*": {"body": {"status_code": 0, "categories": ["news"]}}
}
JSON

pids=()
in_filter_ns=()
[ -n "$netns" ] && in_filter_ns=(ip netns exec "$netns")
stopping=no hurrying=no
# Stopping writes through say: the output may be a pipe whose reader a Ctrl-C has already ended,
# and a failed write must not end the stopping; the terminal, when there is one, still gets it.
say() { printf '%s\n' "$*" 2>/dev/null || { printf '%s\n' "$*" >/dev/tty; } 2>/dev/null || true; }
# A Ctrl-C while stopping: what is still running is ended at once.
hurry() {
  hurrying=yes
  say
  say "== Ending what is left at once"
  kill -KILL "${pids[@]}" 2>/dev/null || true
}
stop() {
  [ $stopping = yes ] && return 0
  stopping=yes
  set +e
  trap '' PIPE
  trap hurry INT TERM HUP
  trap - EXIT
  rm -f "$run/demo.pid" "$run/demo.env"
  say
  say "== Stopping (Ctrl-C again ends what is left at once)"
  local i pid deadline=$((SECONDS + 40))
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[$i]}" 2>/dev/null; done
  # The service-manager stand-in waits for the daemon to take its rules down; the deadline is past
  # its own.
  for pid in "${pids[@]}"; do
    while running "$pid"; do
      if [ $hurrying = yes ] || [ $SECONDS -ge $deadline ]; then kill -KILL "$pid" 2>/dev/null; fi
      sleep 0.1
    done
    wait "$pid" 2>/dev/null
  done
  local rules=0
  if [ $root = yes ]; then
    rules=$("${in_filter_ns[@]}" iptables-save 2>/dev/null | grep -c NFQUEUE)
  fi
  if [ -n "$netns" ]; then
    # Whatever still runs in the namespace (a daemon whose stand-in was killed) ends with it.
    local in_ns
    in_ns=$(ip netns pids "$netns" 2>/dev/null)
    # shellcheck disable=SC2086
    [ -n "$in_ns" ] && kill -KILL $in_ns 2>/dev/null
    ip netns delete "$netns" 2>/dev/null
    if [ -e "/run/netns/$netns" ]; then
      say "WARNING: the namespace $netns is left; the next run deletes it"
    fi
  fi
  if [ "${rules:-0}" -eq 0 ]; then
    say "Stopped; no filter rule is left."
  elif [ -n "$netns" ]; then
    say "Stopped; the $rules filter rules left in the namespace went with it."
  else
    say "WARNING: $rules filter rules are left; the daemon's next start takes them down"
  fi
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap 'stop; exit 129' HUP
trap stop EXIT
if [ -n "$netns" ]; then
  ip netns add "$netns"
  ip -n "$netns" link set lo up
fi

"${in_filter_ns[@]}" python3 tools/classifier-standin/classifier-standin.py --cert "$tls/server.pem" --key "$tls/server.key" \
  --table "$run/classifications.json" --port $classifier_port >/dev/null &
pids+=($!)
mkdir -p "$run/www"
printf '<!doctype html><title>Halvora ID demo</title><p>This site was not blocked.</p>\n' >"$run/www/index.html"
"${in_filter_ns[@]}" python3 -m http.server --bind 127.0.0.1 --directory "$run/www" $web_port >/dev/null 2>&1 &
pids+=($!)
# The SMS codes and sign-in links the emulator "sends", as they come.
python3 tools/backend-emulator/backend_emulator.py --cert "$tls/server.pem" --key "$tls/server.key" --port $backend_port \
  --api-key emulator-api-key --project-id halvora-emulator 2>/dev/null > >(sed -u 's/^/[backend] /') &
pids+=($!)

cat >"$run/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><listen>unix:path=$run/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy>
</busconfig>
CONF
rm -f "$run/bus"
dbus-daemon --config-file="$run/bus.conf" --nofork --nopidfile --nosyslog 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -S "$run/bus" ] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$run/bus DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus

rm -f "$run"/systemd.record "$run"/notifications.record "$run"/daemon.log
# The unit's enabled state stays in $run/systemd-unit.state, so that, as at boot, a demo started
# again starts the enabled daemon before the application asks.
"${in_filter_ns[@]}" "$standins/systemd-manager-standin/systemd-manager-standin" --address "$DBUS_SYSTEM_BUS_ADDRESS" \
  --record "$run/systemd.record" --unit halvora-networkfilter.service --exec-start "$daemon" --authorization approve \
  --launch --exec-log "$run/daemon.log" --state "$run/systemd-unit.state" &
pids+=($!)
# The notifications, as they come: "[notification] " and their lines joined by " | ".
"$standins/notification-server-standin/notification-server-standin" --address "$DBUS_SESSION_BUS_ADDRESS" \
  --record "$run/notifications.record" --state "$run/notifications.state" --print &
pids+=($!)

for _ in $(seq 50); do grep -q '^ready' "$run/systemd.record" 2>/dev/null && break; sleep 0.1; done
# Without a display there is no window to sign up in: the script then turns the filter on and
# starts the daemon itself, as the application's activation would.
start_daemon=no
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display: the application runs offscreen (QT_QPA_PLATFORM=offscreen); its window is not shown,"
  echo "so the script turns the filter on and starts the daemon itself, as activation would."
  start_daemon=yes
fi
# What a second start needs to reach this demo's application.
for var in STATE_DIRECTORY RUNTIME_DIRECTORY CONFIGURATION_DIRECTORY XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
  XDG_RUNTIME_DIR HALVORA_CA_FILE DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM; do
  [ -n "${!var:-}" ] && printf 'export %s=%q\n' "$var" "${!var}"
done >"$run/demo.env"
# The application asks the backend for its translations as it starts; the emulator (Python) takes a
# second or so to listen, so start the application once it accepts connections.
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$backend_port") 2>/dev/null && break; sleep 0.1; done
"$app" >"$run/app.log" 2>&1 &
pids+=($!)
if [ $start_daemon = yes ]; then
  printf '%s\n' '{"version": 1, "enabled": true}' >"$run/config/filter-configuration.json"
  busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" --allow-interactive-authorization=yes call org.freedesktop.systemd1 \
    /org/freedesktop/systemd1 org.freedesktop.systemd1.Manager StartUnit ss halvora-networkfilter.service replace >/dev/null
  for _ in $(seq 100); do grep -q "Filter started\|Failed to apply" "$run/daemon.log" 2>/dev/null && break; sleep 0.1; done
  if grep -q "Filter started" "$run/daemon.log" 2>/dev/null; then
    # The block list a signed-in application would hand over: the demo's blocked families.
    link=$(find "$run/runtime" -maxdepth 1 -type s | head -n 1)
    python3 tools/ipc-link-client/ipc-link-client.py "$link" malware phishing fraud
    echo "The filter daemon runs and blocks malware, phishing and fraud (log: build/run/daemon.log)."
  else
    echo "WARNING: the filter daemon did not start; see build/run/daemon.log" >&2
  fi
fi

ns_prefix=""
[ -n "$netns" ] && ns_prefix="ip netns exec $netns "
echo
echo "Halvora ID runs on local stand-ins (state in build/run). Ctrl-C here, or Ctrl+Q in the window, stops everything."
if [ $start_daemon = no ]; then
  cat <<TEXT
  Sign up in the window: pick a country, enter any mobile number; the SMS code prints here as
  "[backend] SMS code for <number>: <code>". Then "Activate" starts the filter daemon.
TEXT
fi
if [ $root = yes ]; then
  cat <<TEXT
  Once the filter runs (after "Activate", or at once without a window), try a blocked name and a clean one:
    ${ns_prefix}curl --resolve phishing.demo.halvora.test:$web_port:127.0.0.1 http://phishing.demo.halvora.test:$web_port/
    ${ns_prefix}curl -sI --resolve news.demo.halvora.test:$web_port:127.0.0.1 http://news.demo.halvora.test:$web_port/
  The first is refused ("Connection reset by peer"); with a signed-in window, a notification names the host.
TEXT
else
  echo "  Not root: the daemon serves the application but installs no filter rule, so nothing is blocked."
fi
if [ $start_daemon = no ]; then
  echo "  Closing the window leaves the application running; run this script again (in another terminal) to"
  echo "  bring the window back."
fi
echo "  Logs: build/run/app.log, build/run/daemon.log"
# The demo lasts as long as the application: Ctrl+Q in the window ends all of it.
wait "${pids[-1]}" || true
say "The application has ended."
