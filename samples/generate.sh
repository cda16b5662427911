#!/usr/bin/env bash
# Writes the bundled sample store's fragment files into a storage directory:
#   samples/generate.sh <storage_dir>
# giving <storage_dir>/fragments/default/*.parquet, ipc/default.arrow and
# fragments/default/version.bin. The files come from the independent npm
# writers (apache-arrow, parquet-wasm) installed by scripts/deps.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
store=${1:?usage: samples/generate.sh <storage_dir>}
writer="$root/zentha-core/tests/fixtures"
if [[ ! -d "$writer/node_modules/parquet-wasm" ]]; then
  echo "samples: npm packages missing in $writer (run scripts/deps.sh)" >&2
  exit 1
fi
mkdir -p "$store/fragments/default" "$store/ipc"
desc=$(mktemp)
trap 'rm -f "$desc"' EXIT
node "$root/samples/describe.mjs" >"$desc"
node "$writer/write_store.mjs" "$desc" "$store"
# The backend bumps this counter when it writes; start it at 1.
printf '\001\000\000\000\000\000\000\000' >"$store/fragments/default/version.bin"
echo "samples: sample store written to $store"
