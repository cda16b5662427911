#!/usr/bin/env bash
# One or more of the interface's benchmarks (ui/bench/<name>.bench-run.ts),
# in vitest, one after another (ui/bench/vitest.config.ts), after installing
# what they need:
#   bench/ui_bench.sh <name>...        e.g. bench/ui_bench.sh signIn forms
# The daemon and graph_core.wasm they load come from an optimised build
# (ui/bench/optimisedBuild.ts). Figures only, nothing asserted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# == 0)); then
  echo "usage: bench/ui_bench.sh <name>...; names:" $(cd "$root/ui/bench" && ls *.bench-run.ts | sed 's/\.bench-run\.ts$//') >&2
  exit 2
fi
files=()
for name; do
  file=bench/$name.bench-run.ts
  [[ -f $root/ui/$file ]] || { echo "bench/ui_bench.sh: no ui/$file" >&2; exit 2; }
  files+=("$file")
done
bash "$root/scripts/deps.sh"
cd "$root/ui"
exec ./node_modules/.bin/vitest run --config bench/vitest.config.ts "${files[@]}"
