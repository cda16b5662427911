#!/usr/bin/env bash
# Runs every test suite: CTest (unit and black-box tests against the real
# binaries), then the suites outside CTest (scripts/test.d: the interface's
# vitest and browser checks, reader fuzzing). Ends with one summary line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
cd "$root"
log=$(mktemp)
trap 'rm -f "$log"' EXIT

stage_start=$SECONDS
ctest --test-dir "$build" --output-on-failure -j "$(bash scripts/budget.sh tests)" --timeout 600 2>&1 | tee "$log"
ctest_status=${PIPESTATUS[0]}
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
failed_ctest=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
total=${total:-0}
failed_ctest=${failed_ctest:-0}
if [[ $ctest_status -ne 0 && $failed_ctest -eq 0 ]]; then failed_ctest=1; fi
echo "== stage ctest: $((SECONDS - stage_start)) s"

suites_passed=0
suites_failed=0
for script in scripts/test.d/*.sh; do
  [[ -e "$script" ]] || continue
  echo "== $script"
  stage_start=$SECONDS
  if bash "$script" "$build" 2>&1 | tee -a "$log"; [[ ${PIPESTATUS[0]} -eq 0 ]]; then
    suites_passed=$((suites_passed + 1))
  else
    echo "== FAILED: $script" | tee -a "$log"
    suites_failed=$((suites_failed + 1))
  fi
  echo "== stage $(basename "$script" .sh): $((SECONDS - stage_start)) s"
done

passed=$((total - failed_ctest + suites_passed))
failed=$((failed_ctest + suites_failed))
echo
# A CI log is often read from its end: name what failed there again.
if ((failed > 0)); then
  echo "what failed:"
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess|Exception)|^ FAIL |^== FAILED' | sort -u
  # and why: the head of each failed test's error, which the runner printed far above
  why=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | awk '
    /^ FAIL / { left = 8; print; next }
    left > 0 && /^(⎯|\[|stdout |stderr )/ { left = 0 }
    left > 0 && NF { print "    " $0; left-- }' | head -n 80)
  if [[ -n "$why" ]]; then
    echo "why:"
    echo "$why"
  fi
fi
echo "tests: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
