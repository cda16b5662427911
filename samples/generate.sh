#!/usr/bin/env bash
# Writes the bundled sample storage root into a directory:
#   samples/generate.sh <storage_dir>
# giving <storage_dir>/fragments/<store>/*.parquet and version.bin for the
# stores default, fieldwork, agents, auth and api, and ipc/default.arrow. The
# files come from the independent npm writers (apache-arrow, parquet-wasm)
# installed by scripts/deps.sh; samples/describe.mjs says what they hold.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
store=${1:?usage: samples/generate.sh <storage_dir>}
if [[ ! -d "$here/node_modules/parquet-wasm" ]]; then
  echo "samples: npm packages missing in $here (run scripts/deps.sh)" >&2
  exit 1
fi
mkdir -p "$store/ipc"
desc=$(mktemp)
trap 'rm -f "$desc"' EXIT
node "$here/describe.mjs" >"$desc"
node "$here/write_store.mjs" "$desc" "$store"
# The stand-in backend bumps this counter when it writes; start it at 1.
for dir in "$store"/fragments/*/; do
  printf '\001\000\000\000\000\000\000\000' >"${dir}version.bin"
done
echo "samples: sample store written to $store"
