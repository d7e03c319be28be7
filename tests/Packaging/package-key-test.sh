#!/usr/bin/env bash
# scripts/package.sh hands the backend's API key to cmake without putting it on any command line
# (which every local user can read in /proc/<pid>/cmdline): in an initial-cache file of mode 0600,
# removed once cmake has read it. Runs the script with stand-ins for cmake and cpack that record
# what they were given, and has the real cmake read the recorded file back.
#
#   tests/Packaging/package-key-test.sh <source tree>
set -euo pipefail
source_tree=$(realpath "$1")
real_cmake=$(command -v cmake)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/record"

cat >"$work/bin/cmake" <<STANDIN
#!/usr/bin/env bash
# Records each command line, and the initial-cache file as it stood, with its mode.
printf '%s\n' "\$*" >>"$work/record/command-lines"
while [ \$# -gt 0 ]; do
  case \$1 in
    -C) cp "\$2" "$work/record/cache.cmake"; stat -c %a "\$2" >"$work/record/mode"; echo "\$2" >"$work/record/path"; shift 2 ;;
    -B) mkdir -p "\$2"; shift 2 ;;
    *) shift ;;
  esac
done
STANDIN
cat >"$work/bin/cpack" <<'STANDIN'
#!/usr/bin/env bash
touch halvora-id_1.0.0~test_amd64.deb
STANDIN
chmod +x "$work/bin/cmake" "$work/bin/cpack"

fail() { echo "FAILED: $*" >&2; exit 1; }
# A key with what shells and cmake would otherwise take apart: quotes, a dollar, a semicolon,
# brackets that would end a plain bracket argument, a backslash.
key='k3y"$(x);]=] ]==]\end'
HALVORA_BACKEND_API_KEY=$key PATH="$work/bin:$PATH" "$source_tree/scripts/package.sh" --project p \
  "$work/build" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "package.sh failed"; }

grep -qF -- "$key" "$work/record/command-lines" && fail "the key was on cmake's command line"
grep -qF -- "k3y" "$work/record/command-lines" && fail "part of the key was on cmake's command line"
[ "$(cat "$work/record/mode")" = 600 ] || fail "the initial-cache file had mode $(cat "$work/record/mode"), not 600"
[ ! -e "$(cat "$work/record/path")" ] || fail "the initial-cache file was left behind"
# What cmake makes of the file: the key, byte for byte.
printf 'include("%s")\nmessage("[${HALVORA_BACKEND_API_KEY}]")\n' "$work/record/cache.cmake" >"$work/read.cmake"
read_back=$("$real_cmake" -P "$work/read.cmake" 2>&1)
[ "$read_back" = "[$key]" ] || fail "cmake reads the key as $read_back"
echo "ok: the key reaches cmake whole, in a 0600 file that is gone afterwards, never on a command line"
