#!/usr/bin/env bash
# The graph core's native figures (graph_core_bench): layout of a random graph
# and a registry load plus a depth-3 traversal. Figures only, nothing asserted.
# usage: ui/graph-core/bench/run_bench.sh [build dir] [Google Benchmark flags...]
# Without a build dir it builds and uses build-release (bench/optimised_tree.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
given=""
if (($#)) && [[ $1 != -* ]]; then given=$1; shift; fi
build=$(bash "$root/bench/optimised_tree.sh" "$given" graph_core_bench)
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
# Debian's Google Benchmark library is compiled without NDEBUG, so its report
# calls itself a DEBUG build whatever the code it times was built as; say which
# part that is. Its timing loop is inlined from the header, compiled here.
"$build/ui/graph-core/graph_core_bench" "$@" 2>&1 |
  sed "s/^\*\*\*WARNING\*\*\* Library was built as DEBUG.*/(Debian's benchmark library has its own checks on; the graph core timed here is a $type build)/"
