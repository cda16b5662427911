#!/usr/bin/env bash
# Builds the two libFuzzer targets with clang-14 (ASan + UBSan) apart from the main
# build and runs each for a bounded time, seeded with the writers' fixture files and
# the kept regression inputs. A crash, leak or sanitizer report fails the run and its
# input is copied into fuzz/regressions/ to be kept.
# usage: run_fuzz.sh <build dir>   (COLUMNAR_FUZZ_SECONDS, default 60, per target)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${COLUMNAR_FUZZ_SECONDS:-60}
cxx=$(command -v clang++-14 || true)
if [[ -z "$cxx" ]]; then
  echo "columnar fuzz: clang++-14 not found, skipped"
  exit 0
fi
out=$build/columnar-fuzz
mkdir -p "$out"
fixtures=$build/platform/columnar/fixtures
if [[ ! -f $fixtures/manifest.json ]]; then
  echo "columnar fuzz: no fixtures in $fixtures (run ctest first)"
  exit 1
fi

srcs=("$root"/platform/columnar/src/*.cpp "$root"/platform/columnar/src/decoder/*.cpp)
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root/platform/columnar/include" -I"$root/platform/columnar/src" -I"$root/common/include")
# The two targets build side by side (each compile is one process), so two CPUs halve the wait.
builds=()
for target in parquet ipc; do
  bin=$out/fuzz_$target
  define=()
  [[ $target == ipc ]] && define=(-DCOLUMNAR_FUZZ_IPC)
  # Rebuild only when a source changed.
  if [[ ! -x $bin ]] || [[ -n $(find "$root/platform/columnar/src" "$here/fuzz_reader.cpp" -newer "$bin" -name '*.[ch]pp' | head -1) ]]; then
    "$cxx" "${flags[@]}" "${define[@]}" "$here/fuzz_reader.cpp" "${srcs[@]}" -lsnappy -o "$bin" &
    builds+=($!)
  fi
done
for pid in "${builds[@]}"; do
  wait "$pid" || { echo "columnar fuzz: a target did not build"; exit 1; }
done

status=0
for target in parquet ipc; do
  corpus=$out/corpus_$target
  mkdir -p "$corpus"
  if [[ $target == parquet ]]; then pattern='*.parquet'; else pattern='*.arrow*'; fi
  # Seeds: the small fixture files (large ones slow every run down), plus kept regressions.
  find "$fixtures" -name "$pattern" -size -40k -exec cp {} "$corpus"/ \;
  find "$here/regressions" -name "$target-*" -exec cp {} "$corpus"/ \; 2>/dev/null || true
  artifacts=$out/artifacts_$target/
  mkdir -p "$artifacts"
  echo "columnar fuzz: $target for ${seconds}s"
  if ! "$out/fuzz_$target" "$corpus" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 \
      -malloc_limit_mb=4096 -timeout=20 -print_final_stats=1 -artifact_prefix="$artifacts" \
      >"$out/fuzz_$target.log" 2>&1; then
    status=1
    tail -40 "$out/fuzz_$target.log"
    for crash in "$artifacts"*; do
      [[ -f $crash ]] && cp "$crash" "$here/regressions/$target-$(basename "$crash")" && echo "kept $crash"
    done
  else
    grep -E "stat::number_of_executed_units|Done" "$out/fuzz_$target.log" | tail -2
  fi
done
exit $status
