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

# The sample storage root: written once, and again only when the sample
# description changed, so what the stand-in backend wrote survives a restart.
# A storage directory the caller names is written only while it has no stores.
sample_store() {
  local store=$1 ours=$2 stamp sum
  [[ -x samples/generate.sh ]] || return 0
  stamp="$store/.samples-stamp"
  sum=$(cat samples/describe.mjs samples/ontology/base_ontology.json | sha256sum | cut -d' ' -f1)
  [[ -f "$stamp" && "$(cat "$stamp")" == "$sum" ]] && return 0
  if [[ -d "$store/fragments" && "$ours" != 1 && ! -f "$stamp" ]]; then return 0; fi
  rm -rf "$store/fragments" "$store/ipc"
  bash samples/generate.sh "$store"
  echo "$sum" >"$stamp"
}
# Both the daemon and the stand-in backend read the sample ontology.
if [[ -z "${ONTOLOGY_PATH:-}" && -f samples/ontology/base_ontology.json ]]; then
  export ONTOLOGY_PATH="$root/samples/ontology/base_ontology.json"
fi

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x "$build/desktop/corvane-os" ]]; then
  export XDG_DATA_HOME="$root/$build/run-data"
  # The program's storage root: <app-local-data>/storage.
  store="$XDG_DATA_HOME/com.tarvish.corvaneos/storage"
  mkdir -p "$store"
  sample_store "$store" 1
  export CORVANE_BACKEND_DIR="$root/crv"
  echo "corvane-os window (data: $XDG_DATA_HOME/com.tarvish.corvaneos)"
  exec "$build/desktop/corvane-os"
fi
store=${STORAGE_DIR:-$root/$build/sample-store}
mkdir -p "$store"
sample_store "$store" "$([[ -z "${STORAGE_DIR:-}" ]] && echo 1 || echo 0)"
export STORAGE_DIR="$store"
export CORVANE_BACKEND_DIR="$root/crv"
export CORVANED_PORT=${CORVANED_PORT:-9370}
# The page is served from the production build at http://127.0.0.1:1420, one of
# the daemon's default origins (a Vite dev server's origin would be refused).
ui_port=${CORVANE_UI_PORT:-1420}
ui_origin="http://127.0.0.1:$ui_port"
defaults="corvane://localhost,https://corvane.localhost,http://localhost:1420,http://127.0.0.1:1420"
if [[ -z "${CORS_ORIGINS:-}" && "$ui_port" != 1420 ]]; then
  # another page port: allow it beside the defaults (a list replaces them)
  export CORS_ORIGINS="$ui_origin,$defaults"
fi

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
if [[ -f ui/dist/index.html && -x ui/node_modules/.bin/vite ]]; then
  (cd ui && exec ./node_modules/.bin/vite preview --host 127.0.0.1 --port "$ui_port" --strictPort \
     --logLevel warn) &
  ui=$!
  echo "interface (browser mode) on $ui_origin/"
  if [[ "$CORVANED_PORT" != 9370 ]]; then
    echo "the page looks for the daemon on 127.0.0.1:9370; to use this one, set local storage" \
         "\"corvanedApiBase\" to http://127.0.0.1:$CORVANED_PORT/api in the page"
  fi
else
  echo "no interface build (ui/dist): the daemon runs alone; 'make build' with npm installed builds it" >&2
fi
wait "$daemon"
