#!/usr/bin/env bash
# The optimised build tree a benchmark runs on, with the targets it needs built
# in it. Prints the tree's absolute path; what it does goes to standard error.
#   bench/optimised_tree.sh <build dir or ""> <target>...
# With "": build-release at the top of the source tree, the benchmarks' own,
# configured as type Release on first use (ccache keeps its rebuilds short).
# A build dir that is given must compile with optimisation, as its compile
# commands say: figures from an unoptimised tree (a Debug one, or the Check one
# `CI=true make test` leaves in build/) would say little about the program
# users run, so it is refused.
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
  flags="$(cache_value "$tree" CMAKE_CXX_FLAGS) "
  [[ -z $type ]] || flags+=$(cache_value "$tree" "CMAKE_CXX_FLAGS_${type^^}")
  flags=${flags# }
  flags=${flags% }
  # What the tree really compiles with: the optimisation of each C++ unit, from
  # its command (a cache written before the default type went into it holds no
  # type, while its commands were generated for the default); the last -O
  # option decides, as for the compiler.
  levels=
  if [[ -f $tree/compile_commands.json ]]; then
    levels=$(awk '/"command": / && /\.(cpp|cc|cxx)(\\")?",?[[:space:]]*$/ {
      level = "none"; n = split($0, word, " ")
      for (i = 1; i <= n; i++) if (word[i] ~ /^-O/) level = word[i]
      print level }' "$tree/compile_commands.json")
  fi
  if [[ -n $levels ]]; then
    # e.g. "202 C++ units at -O2" or "150 C++ units at -O2, 52 without -O"
    how=$(sort <<<"$levels" | uniq -c | awk '{ printf "%s%d C++ unit%s %s", (NR > 1 ? ", " : ""), $1, ($1 == 1 ? "" : "s"),
      ($2 == "none" ? "without -O" : "at " $2) }')
  else
    levels=$(grep -oE '(^| )-O[^ ]*' <<<" $flags" | tail -1 | tr -d ' ' || true)
    levels=${levels:-none}
    how="no compile commands, judged by its cache"
  fi
  if grep -qvxE -e '-O|-O[1-3]|-Os|-Oz|-Ofast' <<<"$levels"; then
    echo "bench: $tree is built without optimisation (type ${type:-none}, C++ flags '$flags'; $how); its figures" \
      "would measure unoptimised code. Run without a build dir to use build-release, or give a tree" \
      "configured with -DCMAKE_BUILD_TYPE=Release." >&2
    exit 1
  fi
  echo "bench: $tree compiles with optimisation (type ${type:-none}; $how)" >&2
fi

echo "bench: building $* in $tree" >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake --build "$tree" -j "$(bash "$root/scripts/budget.sh" build)" --target "$@" >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  exit 1
fi
echo "$tree"
