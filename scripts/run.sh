#!/usr/bin/env bash
# The main job. With a display ($DISPLAY or $WAYLAND_DISPLAY): the corvane-os
# window, which starts its own local daemon (with the stand-in backend) over
# the bundled sample store; its data stays under <build>/run-data. Without a
# display: the daemon over the sample store on 127.0.0.1:9370 and the
# interface served in browser mode beside it. Ctrl-C stops both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
cd "$root"

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x "$build/desktop/corvane-os" ]]; then
  export XDG_DATA_HOME="$root/$build/run-data"
  # The program's storage root: <app-local-data>/storage.
  store="$XDG_DATA_HOME/com.tarvish.corvaneos/storage"
  mkdir -p "$store"
  if [[ -x samples/generate.sh ]]; then bash samples/generate.sh "$store"; fi
  export CORVANE_BACKEND_DIR="$root/crv"
  echo "corvane-os window (data: $XDG_DATA_HOME/com.tarvish.corvaneos)"
  exec "$build/desktop/corvane-os"
fi
store=${STORAGE_DIR:-$root/$build/sample-store}
mkdir -p "$store"
if [[ -x samples/generate.sh ]]; then bash samples/generate.sh "$store"; fi
export STORAGE_DIR="$store"
export CORVANE_BACKEND_DIR="$root/crv"
# The sample store's ontology, unless the caller names another one.
if [[ -z "${ONTOLOGY_PATH:-}" && -f samples/ontology/base_ontology.json ]]; then
  export ONTOLOGY_PATH="$root/samples/ontology/base_ontology.json"
fi
export CORVANED_PORT=${CORVANED_PORT:-9370}
ui_port=${CORVANE_UI_PORT:-5173}

"$build/corvaned/corvaned" &
daemon=$!
ui=""
stop() {
  [[ -n "$ui" ]] && kill "$ui" 2>/dev/null || true
  kill -TERM "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
}
trap stop EXIT INT TERM

echo "corvaned on http://127.0.0.1:$CORVANED_PORT (storage: $STORAGE_DIR)"
if [[ -f ui/package.json && -d ui/node_modules ]]; then
  (cd ui && exec npx vite --host 127.0.0.1 --port "$ui_port" --strictPort --logLevel warn) &
  ui=$!
  echo "interface (browser mode) on http://127.0.0.1:$ui_port/"
fi
wait "$daemon"
