// Our reader materialising the fragment columns of a Parquet file (COLUMNAR_BENCH_FILE),
// one thread. Figures only; run by run_bench.sh beside DuckDB reading the same file.
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "columnar/reader.hpp"

namespace {

// Names the file lacks drop out of the batch without an error, so a misspelt one would make the
// figures look faster.
const columnar::Projection kColumns{"object_key", "instance_id", "petiole_slot", "of_branch",
                                    "value_str",  "value_type",  "version",      "timestamp"};

void BM_ReadFragmentFile(benchmark::State& state) {
  const char* file = std::getenv("COLUMNAR_BENCH_FILE");
  if (!file) {
    state.SkipWithError("COLUMNAR_BENCH_FILE is not set");
    return;
  }
  std::int64_t rows = 0;
  for (auto _ : state) {
    // Opening sits inside the timed loop, so each iteration also pays for the file lock and the
    // metadata.
    auto reader = columnar::open_parquet(file);
    if (!reader) {
      state.SkipWithError(reader.error().full().c_str());
      return;
    }
    // Reset per iteration, so that rows ends as the count of one pass and can be multiplied by the
    // iterations below.
    rows = 0;
    for (std::size_t batch_idx = 0; batch_idx < (*reader)->num_batches(); ++batch_idx) {
      auto batch = (*reader)->read_batch(batch_idx, kColumns);
      if (!batch) {
        state.SkipWithError(batch.error().full().c_str());
        return;
      }
      rows += batch->num_rows;
      // Keeps the optimiser from dropping the decoded result as unused.
      benchmark::DoNotOptimize(batch->columns.data());
    }
  }
  // The whole file's size, including columns outside the projection.
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReadFragmentFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
