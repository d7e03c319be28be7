#!/usr/bin/env bash
# Formats every C++ source the repository tracks with Debian's clang-format and .clang-format.
# scripts/format.sh --check changes nothing and fails when a file would change.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
[ "${1:-}" = "--check" ] && mode=(--dry-run --Werror)
git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format "${mode[@]}"
