/*
 * Decodes a delta-coded run of integers from a page: start reads and checks the header, then read
 * turns the stored deltas into running sums in last_. When the current miniblock is used up, read
 * asks next_miniblock for another, which turns to next_block once the block's widths are spent.
 * The decoder keeps pointers into the page, so those bytes must stay in place while it reads.
 */
#include "decoder/delta_binary_packed.hpp"

#include <string>

namespace columnar::detail {

crv::Status DeltaBinaryPackedDecoder::start(std::string_view data) {
  cur_ = Cursor(data);
  block_size_ = cur_.uvarint();
  miniblocks_ = cur_.uvarint();
  total_ = cur_.uvarint();
  last_ = static_cast<std::uint64_t>(cur_.zigzag());
  if (cur_.failed) return crv::fail("DELTA_BINARY_PACKED header is truncated");
  if (block_size_ == 0 || block_size_ % 128 != 0 || block_size_ > (1u << 20)) {
    return crv::fail("DELTA_BINARY_PACKED block size " + std::to_string(block_size_) + " is not a multiple of 128");
  }
  // Miniblocks of a multiple of 32 values fill whole bytes at every width: block size 128 with 4
  // miniblocks gives 32 values each, and at width 5 that is 20 bytes.
  if (miniblocks_ == 0 || block_size_ % miniblocks_ != 0 || (block_size_ / miniblocks_) % 32 != 0) {
    return crv::fail("DELTA_BINARY_PACKED has a bad miniblock count " + std::to_string(miniblocks_));
  }
  per_miniblock_ = block_size_ / miniblocks_;
  emitted_ = 0;
  first_pending_ = true;
  widths_.clear();
  miniblock_idx_ = 0;
  left_in_miniblock_ = 0;
  return {};
}

crv::Status DeltaBinaryPackedDecoder::next_block() {
  min_delta_ = static_cast<std::uint64_t>(cur_.zigzag());
  if (cur_.failed || !cur_.has(static_cast<std::size_t>(miniblocks_))) {
    return crv::fail("DELTA_BINARY_PACKED block header is truncated");
  }
  widths_.assign(cur_.here(), cur_.here() + miniblocks_);
  cur_.pos += static_cast<std::size_t>(miniblocks_);
  miniblock_idx_ = 0;
  return next_miniblock();
}

crv::Status DeltaBinaryPackedDecoder::next_miniblock() {
  // The mutual call ends after one turn, since start refuses a miniblock count of zero and
  // next_block therefore leaves at least one width to take.
  if (miniblock_idx_ >= widths_.size()) return next_block();
  int width = widths_[miniblock_idx_++];
  if (width > 64) return crv::fail("DELTA_BINARY_PACKED bit width " + std::to_string(width) + " exceeds 64");
  std::uint64_t bytes = per_miniblock_ * static_cast<std::uint64_t>(width) / 8;
  mb_data_ = cur_.here();
  mb_bit_ = 0;
  mb_width_ = width;
  left_in_miniblock_ = per_miniblock_;
  if (bytes > cur_.remaining()) {
    // Writers may leave the last miniblock short: only the values still owed must be there.
    std::uint64_t owed = total_ - emitted_;
    // Rounds up to whole bytes: 10 owed values at width 5 are 50 bits, so 7 bytes must be present.
    std::uint64_t need = (owed * static_cast<std::uint64_t>(width) + 7) / 8;
    if (need > cur_.remaining()) return crv::fail("DELTA_BINARY_PACKED miniblock runs past the page");
    left_in_miniblock_ = owed;
    bytes = cur_.remaining();
  }
  cur_.pos += static_cast<std::size_t>(bytes);
  return {};
}

crv::Status DeltaBinaryPackedDecoder::read(std::int64_t* out, std::size_t count) {
  if (count > total_ - emitted_) {
    return crv::fail("DELTA_BINARY_PACKED holds " + std::to_string(total_ - emitted_) + " more values, " +
                     std::to_string(count) + " asked for");
  }
  for (std::size_t i = 0; i < count; ++i) {
    // The first value came with the header and has no delta, so a page of one value never reads a
    // block.
    if (first_pending_) {
      first_pending_ = false;
    } else {
      if (left_in_miniblock_ == 0) {
        auto st = next_miniblock();
        if (!st) return st;
      }
      std::uint64_t delta = 0;
      if (mb_width_ > 0) {
        std::size_t byte = static_cast<std::size_t>(mb_bit_ >> 3);
        unsigned shift = static_cast<unsigned>(mb_bit_ & 7);
        // A 64-bit delta starting at bit 7 spans nine bytes, hence the 128-bit word; loading only
        // the bytes needed avoids reading past the last delta.
        std::size_t need = static_cast<std::size_t>((shift + static_cast<unsigned>(mb_width_) + 7) / 8);
        unsigned __int128 word = 0;
        for (std::size_t k = 0; k < need; ++k) word |= static_cast<unsigned __int128>(mb_data_[byte + k]) << (8 * k);
        delta = static_cast<std::uint64_t>(word >> shift);
        // Shifting a 64-bit one by 64 is undefined, so full-width deltas skip the mask.
        if (mb_width_ < 64) delta &= (std::uint64_t{1} << mb_width_) - 1;
        mb_bit_ += static_cast<std::uint64_t>(mb_width_);
      }
      --left_in_miniblock_;
      last_ += min_delta_ + delta;
    }
    out[i] = static_cast<std::int64_t>(last_);
    ++emitted_;
  }
  return {};
}

crv::Result<std::size_t> DeltaBinaryPackedDecoder::consumed_after_all() {
  // The encoded size ends after the last miniblock that holds values; the rest of that
  // block's miniblocks (width bytes given, data absent) take no space.
  if (emitted_ != total_) {
    // Unread values are decoded and dropped in batches of up to 65536, because the end is found
    // only by walking the miniblocks.
    std::vector<std::int64_t> sink(static_cast<std::size_t>(std::min<std::uint64_t>(total_ - emitted_, 1u << 16)));
    while (emitted_ < total_) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(total_ - emitted_, sink.size()));
      auto st = read(sink.data(), n);
      if (!st) return tl::unexpected(st.error());
    }
  }
  return cur_.pos;
}

}  // namespace columnar::detail
