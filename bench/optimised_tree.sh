#!/usr/bin/env bash
# The optimised build tree a benchmark runs on, with the targets it needs built
# in it. Prints the tree's absolute path; what it does goes to standard error.
#   bench/optimised_tree.sh <build dir or ""> <target>...
# With "": build-release at the top of the source tree, the benchmarks' own,
# configured as type Release on first use (ccache keeps its rebuilds short).
# A build dir that is given must compile with optimisation: figures from an
# unoptimised tree (a Debug one, or the Check one `CI=true make test` leaves in
# build/) would say little about the program users run, so it is refused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
given=${1:-}
shift || true
(($#)) || { echo "usage: bench/optimised_tree.sh <build dir or \"\"> <target>..." >&2; exit 2; }

cache_value() {  # tree variable
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | head -1
}

if [[ -z $given ]]; then
  tree=$root/build-release
  bash "$root/scripts/deps.sh" >&2
  if [[ $(cache_value "$tree" CMAKE_BUILD_TYPE 2>/dev/null) != Release ]]; then
    echo "bench: configuring $tree (Release)" >&2
    cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCRV_BUILD_TESTS=OFF -DCRV_BUILD_DESKTOP_SHELL=OFF -DCRV_BUILD_UI=OFF >/dev/null
  fi
else
  if [[ ! -f $given/CMakeCache.txt ]]; then
    echo "bench: $given is not a configured build tree (run without a build dir to use build-release)" >&2
    exit 1
  fi
  tree=$(cd "$given" && pwd)
  type=$(cache_value "$tree" CMAKE_BUILD_TYPE)
  flags="$(cache_value "$tree" CMAKE_CXX_FLAGS) $(cache_value "$tree" "CMAKE_CXX_FLAGS_${type^^}")"
  # the last -O option decides, as for the compiler
  level=$(grep -oE '(^| )-O[^ ]*' <<<"$flags" | tail -1 | tr -d ' ' || true)
  case $level in
    -O | -O[1-3] | -Os | -Oz | -Ofast) ;;
    *)
      echo "bench: $tree is built without optimisation (type ${type:-none}, C++ flags '${flags# }'); its figures" \
        "would measure unoptimised code. Run without a build dir to use build-release, or give a tree" \
        "configured with -DCMAKE_BUILD_TYPE=Release." >&2
      exit 1
      ;;
  esac
fi

echo "bench: building $* in $tree" >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake --build "$tree" -j "$(bash "$root/scripts/budget.sh" build)" --target "$@" >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  exit 1
fi
echo "$tree"
