#pragma once
// Little-endian loads from unaligned memory, and a bounds-checked cursor.
#include <cstdint>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>

namespace columnar::detail {

template <class T>
inline T load_le(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;  // the readers run on little-endian hosts only (checked at build time)
}

static_assert(std::endian::native == std::endian::little, "columnar readers assume a little-endian host");

// Scratch bytes that are not zero-filled on growth (they are always overwritten whole),
// reused across pages and chunks.
class RawBuffer {
 public:
  // Makes room for n bytes; the previous contents are not kept.
  char* reset(std::size_t n) {
    if (n > capacity_) {
      data_.reset(new char[n]);
      capacity_ = n;
    }
    size_ = n;
    return data_.get();
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A view over bytes with a position. Failed reads set `failed` and return zeros, so a
// caller can do several reads and check once.
struct Cursor {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  bool failed = false;

  Cursor() = default;
  Cursor(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
  explicit Cursor(std::string_view s) : data(reinterpret_cast<const std::uint8_t*>(s.data())), size(s.size()) {}

  std::size_t remaining() const { return size - pos; }
  bool has(std::size_t n) const { return n <= size - pos; }
  const std::uint8_t* here() const { return data + pos; }

  std::uint8_t byte() {
    if (!has(1)) { failed = true; return 0; }
    return data[pos++];
  }
  template <class T>
  T le() {
    if (!has(sizeof(T))) { failed = true; pos = size; return T{}; }
    T v = load_le<T>(data + pos);
    pos += sizeof(T);
    return v;
  }
  std::uint64_t uvarint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (!has(1)) { failed = true; return 0; }
      std::uint8_t b = data[pos++];
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    failed = true;  // more than ten bytes: not a varint
    return 0;
  }
  std::int64_t zigzag() {
    std::uint64_t v = uvarint();
    return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
  }
  // Takes n bytes; on failure returns an empty view and sets failed.
  std::string_view take(std::size_t n) {
    if (!has(n)) { failed = true; pos = size; return {}; }
    std::string_view v(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return v;
  }
};

}  // namespace columnar::detail
