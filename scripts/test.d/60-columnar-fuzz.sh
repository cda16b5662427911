#!/usr/bin/env bash
# Fuzzes the Parquet and Arrow IPC readers for a bounded time (COLUMNAR_FUZZ_SECONDS,
# default 60 per reader) under ASan and UBSan; any crash fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exec bash "$root/platform/columnar/fuzz/run_fuzz.sh" "${1:-$root/build}"
