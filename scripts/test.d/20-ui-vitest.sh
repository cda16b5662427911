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
# each step's time goes to the log, to see where a slow machine spends the run
timed() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "== stage ui $name: $((SECONDS - start)) s"
  return "$status"
}
export CORVANE_E2E_ARTIFACTS=${CORVANE_E2E_ARTIFACTS:-$build/e2e-artifacts}
export GRAPH_CORE_WASM="$wasm" CORVANED_BIN="$build/corvaned/corvaned" CORVANE_OS_BIN="$build/desktop/corvane-os"
cores=$(bash "$root/scripts/budget.sh" cores)
# The type check and the unit and component tests need no daemon, browser or
# window: they run beside the browser and window suites and fill the time
# those spend waiting on the programs they drive. Their output is printed
# whole once the suites are done.
# Worker threads start far faster than processes; only the files that set the
# process's time zone (*.zone.test.ts) need processes of their own.
checks() {
  local status=0
  timed tsc npx tsc -p . --noEmit || status=1
  CORVANE_E2E_NO_BUNDLE=1 timed units npx vitest run src --pool=threads --maxWorkers="$cores" --exclude '**/*.zone.test.ts' || status=1
  CORVANE_E2E_NO_BUNDLE=1 timed "units in other zones" npx vitest run .zone.test --pool=forks --maxWorkers="$cores" || status=1
  return "$status"
}
checks_log=$(mktemp)
trap 'rm -f "$checks_log"' EXIT
checks >"$checks_log" 2>&1 &
checks_pid=$!
# The browser and window suites each start a daemon, a backend and a browser
# or window, so fewer run side by side to keep their waits far from their limits.
e2e_status=0
timed e2e npx vitest run e2e --maxWorkers="$(bash "$root/scripts/budget.sh" e2e)" || e2e_status=$?
checks_status=0
wait "$checks_pid" || checks_status=$?
echo "== the type check and the unit tests, run beside the suites above:"
cat "$checks_log"
((e2e_status == 0 && checks_status == 0))
