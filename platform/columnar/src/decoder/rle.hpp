#pragma once
// The RLE / bit-packed hybrid encoding: definition levels, dictionary indices and
// RLE booleans. A run header (ULEB128) is either a repeated value (low bit 0: count
// = header >> 1, value in ceil(bit_width / 8) bytes) or bit-packed groups of eight
// values (low bit 1: groups = header >> 1), least significant bit first.
#include <cstdint>
#include <string_view>

#include "bytes.hpp"

namespace columnar::detail {

class RleDecoder {
 public:
  RleDecoder() = default;
  // bit_width 0..32; a width of 0 decodes zeros.
  RleDecoder(std::string_view data, int bit_width) { start(data, bit_width); }

  void start(std::string_view data, int bit_width) {
    cur_ = Cursor(data);
    bit_width_ = bit_width;
    repeat_left_ = 0;
    packed_left_ = 0;
    failed_ = bit_width < 0 || bit_width > 32;
  }

  // Reads `count` values into out; false when the data ends first or is malformed.
  template <class T>
  bool read(T* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      if (repeat_left_ == 0 && packed_left_ == 0 && !next_run()) return false;
      if (repeat_left_ > 0) {
        std::size_t n = std::min<std::size_t>(repeat_left_, count - done);
        T v = static_cast<T>(repeat_value_);
        for (std::size_t i = 0; i < n; ++i) out[done + i] = v;
        done += n;
        repeat_left_ -= n;
      } else {
        std::size_t n = std::min<std::size_t>(packed_left_, count - done);
        unpack(out + done, n);
        done += n;
        packed_left_ -= n;
      }
    }
    return !failed_;
  }

  bool failed() const { return failed_; }
  // Bytes consumed so far, counting a partly read bit-packed run whole.
  std::size_t consumed() const { return cur_.pos; }

 private:
  bool next_run() {
    if (failed_ || cur_.remaining() == 0) return false;
    std::uint64_t header = cur_.uvarint();
    if (cur_.failed) return fail();
    if (header & 1) {
      std::uint64_t groups = header >> 1;
      if (groups == 0) return fail();
      std::uint64_t bytes = groups * static_cast<std::uint64_t>(bit_width_);  // 8 values per group
      std::uint64_t values = groups * 8;
      // The last run may be cut short by the writer: values past the data are never read
      // because the page's value count stops us earlier; bound the run by the bytes present.
      if (bytes > cur_.remaining()) {
        if (bit_width_ == 0) return fail();
        values = (static_cast<std::uint64_t>(cur_.remaining()) * 8) / static_cast<std::uint64_t>(bit_width_);
        bytes = cur_.remaining();
        if (values == 0) return fail();
      }
      packed_data_ = cur_.here();
      packed_bytes_ = static_cast<std::size_t>(bytes);
      packed_bit_ = 0;
      packed_left_ = values;
      cur_.pos += static_cast<std::size_t>(bytes);
    } else {
      std::uint64_t count = header >> 1;
      if (count == 0) return fail();
      std::size_t width_bytes = static_cast<std::size_t>((bit_width_ + 7) / 8);
      if (!cur_.has(width_bytes)) return fail();
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < width_bytes; ++i) v |= static_cast<std::uint64_t>(cur_.data[cur_.pos + i]) << (8 * i);
      cur_.pos += width_bytes;
      repeat_value_ = v;
      repeat_left_ = count;
    }
    return true;
  }

  // Unpacks n values of the current run: one unaligned 64-bit load per value while eight
  // bytes remain in the run (a value spans at most 39 bits), byte by byte after that.
  template <class T>
  void unpack(T* out, std::size_t n) {
    if (bit_width_ == 0) {
      for (std::size_t i = 0; i < n; ++i) out[i] = T{};
      return;
    }
    const std::uint64_t mask = (std::uint64_t{1} << bit_width_) - 1;
    const auto width = static_cast<std::uint64_t>(bit_width_);
    std::size_t i = 0;
    const std::uint64_t fast_end_bit = packed_bytes_ >= 8 ? (packed_bytes_ - 8) * 8 : 0;
    for (; i < n && packed_bit_ < fast_end_bit; ++i) {
      std::uint64_t word = load_le<std::uint64_t>(packed_data_ + (packed_bit_ >> 3));
      out[i] = static_cast<T>((word >> (packed_bit_ & 7)) & mask);
      packed_bit_ += width;
    }
    for (; i < n; ++i) out[i] = static_cast<T>(unpack_one());
  }

  std::uint64_t unpack_one() {
    if (bit_width_ == 0) return 0;
    std::uint64_t bit = packed_bit_;
    std::size_t byte = static_cast<std::size_t>(bit >> 3);
    unsigned shift = static_cast<unsigned>(bit & 7);
    // Up to 32 + 7 bits span at most five bytes; every byte read lies inside the run
    // (the run's length was checked against the data when it started).
    std::uint64_t word = 0;
    std::size_t need = static_cast<std::size_t>((shift + static_cast<unsigned>(bit_width_) + 7) / 8);
    for (std::size_t i = 0; i < need; ++i) word |= static_cast<std::uint64_t>(packed_data_[byte + i]) << (8 * i);
    packed_bit_ += static_cast<std::uint64_t>(bit_width_);
    return (word >> shift) & ((std::uint64_t{1} << bit_width_) - 1);
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  Cursor cur_;
  int bit_width_ = 0;
  std::uint64_t repeat_left_ = 0;
  std::uint64_t repeat_value_ = 0;
  std::uint64_t packed_left_ = 0;
  const std::uint8_t* packed_data_ = nullptr;
  std::size_t packed_bytes_ = 0;
  std::uint64_t packed_bit_ = 0;
  bool failed_ = false;
};

}  // namespace columnar::detail
