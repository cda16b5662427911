// Inputs that once crashed a reader under the fuzzer (fuzz/regressions, named
// <parquet|ipc>-...): each must now open or fail cleanly, and decode or fail cleanly.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "columnar/reader.hpp"

namespace {

TEST(FuzzRegressions, EveryKeptInputFailsOrDecodesCleanly) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(COLUMNAR_REGRESSION_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("parquet-", 0) != 0 && name.rfind("ipc-", 0) != 0) continue;
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto reader = name.rfind("ipc-", 0) == 0 ? columnar::arrow_ipc_from_buffer(bytes) : columnar::parquet_from_buffer(bytes);
    ++seen;
    if (!reader) {
      EXPECT_FALSE(reader.error().full().empty());
      continue;
    }
    columnar::Projection all;
    for (const auto& field : (*reader)->schema().fields) all.push_back(field.name);
    for (std::size_t batch_idx = 0; batch_idx < (*reader)->num_batches(); ++batch_idx) {
      auto batch = (*reader)->read_batch(batch_idx, all);
      if (!batch) {
        EXPECT_FALSE(batch.error().full().empty());
      }
    }
  }
  EXPECT_GT(seen, 0) << "no regression inputs found";
}

}  // namespace
