#!/usr/bin/env bash
# Reads a 1,000,000-row Snappy Parquet file shaped like a fragment file, written by
# DuckDB, with our reader and with DuckDB (threads=1 and default), and prints rows/s,
# MB/s and the ratio (best of five runs each). Figures only, nothing asserted.
# usage: run_bench.sh [build dir] [rows]
# Without a build dir it builds and uses build-release (bench/optimised_tree.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(bash "$root/bench/optimised_tree.sh" "${1:-}" columnar_bench)
rows=${2:-1000000}
writers=$root/platform/columnar/tests/writers
file=$build/platform/columnar/bench_fragment_${rows}.parquet
bench_bin=$build/platform/columnar/columnar_bench
cd "$writers"
[[ -f $file ]] || node "$writers/bench_duckdb.mjs" write "$file" "$rows" >/dev/null
duck=$(node "$writers/bench_duckdb.mjs" read "$file" "$rows")
bench_args=(--benchmark_format=json --benchmark_repetitions=5 --benchmark_min_time=0.1)
# Twice: as the process comes (glibc hands large freed blocks back to the kernel, so each
# run faults fresh pages in), and with freed memory kept for reuse, as DuckDB's buffer
# pool keeps its memory between its runs.
fresh=$(COLUMNAR_BENCH_FILE=$file "$bench_bin" "${bench_args[@]}" 2>/dev/null)
reused=$(COLUMNAR_BENCH_FILE=$file MALLOC_MMAP_THRESHOLD_=1073741824 MALLOC_TRIM_THRESHOLD_=4294967296 \
  "$bench_bin" "${bench_args[@]}" 2>/dev/null)
python3 - "$duck" "$fresh" "$reused" <<'PY'
import json, sys
duck = json.loads(sys.argv[1])
# Best of the repetitions, as for DuckDB: on a shared machine the minimum is the figure
# least disturbed by other work.
def best(text):
    runs = [b for b in json.loads(text)["benchmarks"] if b.get("run_type") == "iteration"]
    return min(b["real_time"] for b in runs) / 1000.0  # milliseconds -> seconds
fresh_s, ours_s = best(sys.argv[2]), best(sys.argv[3])
rows, mb = duck["rows"], duck["bytes"] / 1e6
line = "{:<40} {:>8.3f} s {:>12,.0f} rows/s {:>9.1f} MB/s"
print(f"fragment file: {rows:,} rows, {mb:.1f} MB Snappy Parquet (written by DuckDB)")
print(line.format("our reader (1 thread, memory reused)", ours_s, rows / ours_s, mb / ours_s))
print(line.format("our reader (1 thread, fresh pages)", fresh_s, rows / fresh_s, mb / fresh_s))
print(line.format("DuckDB threads=1", duck["single_s"], rows / duck["single_s"], mb / duck["single_s"]))
print(line.format(f"DuckDB threads={duck['default_threads']}", duck["default_s"], rows / duck["default_s"], mb / duck["default_s"]))
print(f"ratio ours (memory reused)/DuckDB single-threaded speed: {duck['single_s'] / ours_s:.2f}x; "
      f"against DuckDB default threads: {duck['default_s'] / ours_s:.2f}x")
PY
