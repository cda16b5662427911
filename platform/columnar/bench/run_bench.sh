#!/usr/bin/env bash
# Reads a 1,000,000-row Snappy Parquet file shaped like a fragment file, written by
# DuckDB, with our reader and with DuckDB (threads=1 and default), and prints rows/s,
# MB/s and the ratio. Figures only, nothing asserted.
# usage: run_bench.sh [build dir] [rows]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
rows=${2:-1000000}
writers=$root/platform/columnar/tests/writers
file=$build/platform/columnar/bench_fragment_${rows}.parquet
bench_bin=$build/platform/columnar/columnar_bench
[[ -x $bench_bin ]] || { echo "build $bench_bin first"; exit 1; }
cd "$writers"
[[ -f $file ]] || node "$writers/bench_duckdb.mjs" write "$file" "$rows" >/dev/null
duck=$(node "$writers/bench_duckdb.mjs" read "$file" "$rows")
ours=$(COLUMNAR_BENCH_FILE=$file "$bench_bin" --benchmark_format=json 2>/dev/null)
python3 - "$duck" "$ours" <<'PY'
import json, sys
duck = json.loads(sys.argv[1]); ours = json.loads(sys.argv[2])["benchmarks"][0]
rows, mb = duck["rows"], duck["bytes"] / 1e6
ours_s = ours["real_time"] / 1000.0  # milliseconds -> seconds
line = "{:<34} {:>8.3f} s {:>12,.0f} rows/s {:>9.1f} MB/s"
print(f"fragment file: {rows:,} rows, {mb:.1f} MB Snappy Parquet (written by DuckDB)")
print(line.format("our reader (1 thread)", ours_s, rows / ours_s, mb / ours_s))
print(line.format("DuckDB threads=1", duck["single_s"], rows / duck["single_s"], mb / duck["single_s"]))
print(line.format(f"DuckDB threads={duck['default_threads']}", duck["default_s"], rows / duck["default_s"], mb / duck["default_s"]))
print(f"ratio ours/DuckDB single-threaded speed: {duck['single_s'] / ours_s:.2f}x; "
      f"against DuckDB default threads: {duck['default_s'] / ours_s:.2f}x")
PY
