#!/usr/bin/env bash
# Graph routes over the 1,000,000-row DuckDB-written store, warm snapshot,
# sequential keep-alive requests from a small client over loopback. Prints
# p50/p99 per route, µs per returned node for the traversals and the JSON
# bytes/s of all_instances. Figures only, nothing asserted; not part of make test.
# usage: bench/graph_api_bench.sh [build dir] [rows] [files]
# Without a build dir it builds and uses build-release (bench/optimised_tree.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(bash "$root/bench/optimised_tree.sh" "${1:-}" corvaned)
rows=${2:-1000000}
files=${3:-8}
bin=$build/corvaned/corvaned
store=$build/zentha-core/bench_store_${rows}
dir=$store/fragments/default
[[ -f $store/ontology.json ]] || node "$root/zentha-core/bench/store_duckdb.mjs" write "$dir" "$store/ontology.json" "$rows" "$files" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
log=$(mktemp)
STORAGE_DIR=$store ONTOLOGY_PATH=$store/ontology.json CORVANE_BACKEND_DIR=$root/crv CORVANED_PORT=$port \
  CORVANE_ENV=production "$bin" >"$log" 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null; rm -f "$log"' EXIT
python3 "$root/bench/graph_api_bench.py" "$port"
