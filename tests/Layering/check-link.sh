#!/usr/bin/env bash
# check-link.sh <program> <forbidden regex>: fails when the program needs a shared library whose
# name matches, i.e. when a layer pulled in something its side must not carry.
set -euo pipefail
program=$1 forbidden=$2
found=$(ldd "$program" | awk '{print $1}' | grep -E "$forbidden" || true)
if [ -n "$found" ]; then
  echo "$program needs: $found" >&2
  exit 1
fi
echo "$program: none of /$forbidden/"
