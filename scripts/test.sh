#!/usr/bin/env bash
# Runs every test suite: CTest (unit and black-box tests against the real
# binaries), then the interface's own suites when they exist.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
cd "$root"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
for script in scripts/test.d/*.sh; do
  [[ -e "$script" ]] || continue
  echo "== $script"
  bash "$script" "$build"
done
