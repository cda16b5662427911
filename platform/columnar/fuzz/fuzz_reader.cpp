// libFuzzer entry for both readers (COLUMNAR_FUZZ_IPC picks the Arrow IPC one): open
// the input, then decode every batch of every column and touch every value, so that
// the sanitizers see any read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "columnar/reader.hpp"

namespace {

std::size_t touch(const columnar::Array& array) {
  std::size_t sum = 0;
  if (!array.materialized) return 0;
  for (std::int64_t row_idx = 0; row_idx < array.length; ++row_idx) {
    if (array.is_null(row_idx)) continue;
    sum += array.value_bytes(row_idx).size();
    const auto row = static_cast<std::size_t>(row_idx);
    if (row < array.ints.size()) sum += static_cast<std::size_t>(array.ints[row]);
    if (row < array.indices.size()) sum += static_cast<std::size_t>(array.indices[row]);
    if (row < array.bools.size()) sum += array.bools[row];
    if (array.type.is_union()) {
      if (auto child = array.union_child(row_idx)) sum += touch(*child->first) + static_cast<std::size_t>(child->second);
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
#ifdef COLUMNAR_FUZZ_IPC
  auto reader = columnar::arrow_ipc_from_buffer(std::move(bytes));
#else
  auto reader = columnar::parquet_from_buffer(std::move(bytes));
#endif
  if (!reader) return 0;
  columnar::Projection all;
  for (const auto& field : (*reader)->schema().fields) all.push_back(field.name);
  volatile std::size_t sink = 0;
  for (std::size_t batch_idx = 0; batch_idx < (*reader)->num_batches() && batch_idx < 64; ++batch_idx) {
    auto batch = (*reader)->read_batch(batch_idx, all);
    if (!batch) continue;
    for (const auto& column : batch->columns) sink = sink + touch(column);
  }
  (void)sink;
  return 0;
}
