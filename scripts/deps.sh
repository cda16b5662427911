#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian packages and the npm
# registry. Fast when everything is already present: only missing packages are
# asked of apt, and an npm project is installed again only when its lock changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

want=()
for list in scripts/deps/*.apt; do
  while read -r pkg _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    want+=("$pkg")
  done <"$list"
done

missing=()
for pkg in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
# node and npm may come from outside Debian on a developer machine
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=()
  for pkg in "${missing[@]}"; do [[ "$pkg" == nodejs || "$pkg" == npm ]] || tmp+=("$pkg"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm projects: one directory per line in scripts/deps/*.npm
for list in scripts/deps/*.npm; do
  [[ -e "$list" ]] || continue
  while read -r dir _; do
    [[ -z "$dir" || "$dir" == \#* ]] && continue
    [[ -f "$dir/package.json" ]] || continue
    stamp="$dir/node_modules/.deps-stamp"
    lock="$dir/package-lock.json"
    sum=$(cat "$dir/package.json" "$lock" 2>/dev/null | sha256sum | cut -d' ' -f1)
    if [[ -f "$stamp" && "$(cat "$stamp")" == "$sum" ]]; then continue; fi
    echo "deps: npm install in $dir"
    if [[ -f "$lock" ]]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    else
      (cd "$dir" && npm install --no-audit --no-fund --loglevel=error)
    fi
    echo "$sum" >"$stamp"
  done <"$list"
done
