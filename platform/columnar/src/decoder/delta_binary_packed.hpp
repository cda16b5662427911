#pragma once
// DELTA_BINARY_PACKED: a header (block size, miniblocks per block, value count, first
// value), then blocks of (min delta, one bit width per miniblock, bit-packed deltas).
// Arithmetic wraps, as the format's writers rely on it for INT64 extremes.
#include <cstdint>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "common/result.hpp"

namespace columnar::detail {

class DeltaBinaryPackedDecoder {
 public:
  [[nodiscard]] crv::Status start(std::string_view data);
  // Reads `count` values (wrapping to 32 bits when `int32`).
  [[nodiscard]] crv::Status read(std::int64_t* out, std::size_t count);
  std::uint64_t total_values() const { return total_; }
  // Bytes of data taken by every value (known once all values were read).
  [[nodiscard]] crv::Result<std::size_t> consumed_after_all();

 private:
  [[nodiscard]] crv::Status next_block();
  [[nodiscard]] crv::Status next_miniblock();

  Cursor cur_;
  std::uint64_t block_size_ = 0;
  std::uint64_t miniblocks_ = 0;
  std::uint64_t per_miniblock_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t emitted_ = 0;
  std::uint64_t last_ = 0;  // the previous value, as unsigned for wrapping adds
  bool first_pending_ = true;

  std::uint64_t min_delta_ = 0;
  std::vector<std::uint8_t> widths_;
  std::size_t miniblock_idx_ = 0;
  std::uint64_t left_in_miniblock_ = 0;
  const std::uint8_t* mb_data_ = nullptr;
  std::uint64_t mb_bit_ = 0;
  int mb_width_ = 0;
};

}  // namespace columnar::detail
