#!/usr/bin/env bash
# Cold scan + snapshot build of a 1,000,000-row fragment store written by
# DuckDB, on every CPU this process may use and on one, against DuckDB grouping
# the same files by (object_key, instance_id). Figures only, nothing asserted.
# usage: run_scan_bench.sh [build dir] [rows] [files]
# Without a build dir it builds and uses build-release (bench/optimised_tree.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(bash "$root/bench/optimised_tree.sh" "${1:-}" zentha_scan_bench)
rows=${2:-1000000}
files=${3:-8}
bin=$build/zentha-core/zentha_scan_bench
# the CPUs this run may use (taskset, a cgroup quota): the multi-core row runs that many threads
cpus=$(bash "$root/scripts/budget.sh" cores)
store=$build/zentha-core/bench_store_${rows}
dir=$store/fragments/default
here=$root/zentha-core/bench
[[ -f $store/ontology.json ]] || node "$here/store_duckdb.mjs" write "$dir" "$store/ontology.json" "$rows" "$files" >/dev/null
duck=$(node "$here/store_duckdb.mjs" fold "$dir")
best() {  # fastest of three runs, each a fresh process (cold snapshot, own peak)
  local out best_line="" best_t=""
  for _ in 1 2 3; do
    out=$("$bin" "$dir" "$store/ontology.json" "$@")
    t=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["total_s"])' "$out")
    if [[ -z $best_t ]] || python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) < float(sys.argv[2]) else 1)' "$t" "$best_t"; then
      best_t=$t; best_line=$out
    fi
  done
  echo "$best_line"
}
all=$(best "$cpus")
one=$(best 1)
python3 - "$duck" "$all" "$one" "$cpus" <<'PY'
import json, sys
duck, ours_all, ours_one = (json.loads(a) for a in sys.argv[1:4])
cpus = int(sys.argv[4])
mib = lambda b: b / 2**20
print(f"store: {duck['rows']:,} rows, {ours_all['instances']:,} instances, {ours_all['links']:,} links; "
      f"decoded text columns {mib(duck['text_bytes']):.1f} MiB")
row = "{:<44} {:>8.3f} s"
print(row.format(f"ours: scan + build, {cpus} threads on {cpus} CPUs", ours_all['total_s']),
      f"(scan {ours_all['scan_s']:.3f} s, build {ours_all['build_s']:.3f} s)")
# DuckDB keeps its default thread count (what its runtime detects), on the same CPUs
print(row.format(f"DuckDB GROUP BY, threads={duck['threads']} on {cpus} CPUs", duck['default_s']))
print(row.format("ours: scan + build, one thread", ours_one['total_s']),
      f"(scan {ours_one['scan_s']:.3f} s, build {ours_one['build_s']:.3f} s)")
print(row.format("DuckDB GROUP BY, threads=1", duck["single_s"]))
print(f"ratio ours/DuckDB: {cpus} CPUs {ours_all['total_s'] / duck['default_s']:.2f}x, "
      f"one thread {ours_one['total_s'] / duck['single_s']:.2f}x (goal <= 1.5x)")
print(f"peak RSS: {cpus} CPUs {mib(ours_all['peak_rss_bytes']):.1f} MiB, one thread {mib(ours_one['peak_rss_bytes']):.1f} MiB "
      f"= {ours_all['peak_rss_bytes'] / duck['text_bytes']:.2f}x the decoded text columns (goal < 3x); "
      f"snapshot holds {mib(ours_all['snapshot_bytes']):.1f} MiB")
PY
