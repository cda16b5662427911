/*
 * Reads and writes the 32-bit numbers and texts of the graph core's binary streams. A read moves
 * the position only when enough bytes remain, so a failed one leaves position and output
 * unchanged. The writer makes no checks and relies on its caller's sizing.
 */
#pragma once
// Bounds-checked little-endian reader over a byte range. The position may be
// moved past the end by skip(); every later read then fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace graph_core::detail {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The comparison comes first because the unsigned subtraction would wrap once the position is
  // past the end.
  std::size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

  bool read_u32(std::uint32_t& out) {
    if (remaining() < 4) return false;
    const std::uint8_t* p = data_ + pos_;
    out = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    pos_ += 4;
    return true;
  }

  bool read_bytes(std::uint32_t length, std::string_view& out) {
    if (remaining() < length) return false;
    // The view points into the caller's bytes, which must outlive it.
    out = std::string_view(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return true;
  }

  // Saturates, since a wrapped position could land back inside the range and let reads succeed.
  void skip(std::size_t n) { pos_ = n > SIZE_MAX - pos_ ? SIZE_MAX : pos_ + n; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Writer into a buffer sized in advance.
class ByteWriter {
 public:
  explicit ByteWriter(std::uint8_t* out) : out_(out) {}
  void u32(std::uint32_t v) {
    out_[0] = static_cast<std::uint8_t>(v);
    out_[1] = static_cast<std::uint8_t>(v >> 8);
    out_[2] = static_cast<std::uint8_t>(v >> 16);
    out_[3] = static_cast<std::uint8_t>(v >> 24);
    out_ += 4;
  }
  void text(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    for (char c : s) *out_++ = static_cast<std::uint8_t>(c);
  }
  std::uint8_t* position() const { return out_; }

 private:
  std::uint8_t* out_;
};

}  // namespace graph_core::detail
