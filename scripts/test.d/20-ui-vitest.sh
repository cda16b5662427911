#!/usr/bin/env bash
# The interface's vitest suite (unit and component tests, browser mode in headless
# Chromium and desktop mode in the real corvane-os window)
# against the graph_core.wasm, corvaned and corvane-os of the given build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
wasm="$build/ui/graph-core/graph_core.wasm"
if [[ ! -f "$wasm" ]]; then
  echo "20-ui-vitest: $wasm is missing; build first" >&2
  exit 1
fi
cd "$root/ui"
npx tsc -p . --noEmit
export CORVANE_E2E_ARTIFACTS=${CORVANE_E2E_ARTIFACTS:-$build/e2e-artifacts}
GRAPH_CORE_WASM="$wasm" CORVANED_BIN="$build/corvaned/corvaned" CORVANE_OS_BIN="$build/desktop/corvane-os" npx vitest run
