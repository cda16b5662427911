#pragma once
// UTF-8 validation of string columns (each value on its own: a character may not
// straddle two values).
#include <cstdint>
#include <cstring>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace columnar::detail {

inline bool valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) { ++i; continue; }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

// Checks every value of a text column given its offsets (length + 1 entries).
inline bool valid_utf8_values(const std::string& bytes, std::span<const std::int64_t> offsets) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // All-ASCII data (the common case) needs no per-value walk.
  bool ascii = true;
  std::size_t i = 0, n = bytes.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (w & 0x8080808080808080ULL) { ascii = false; break; }
  }
  for (; ascii && i < n; ++i) if (data[i] & 0x80) ascii = false;
  if (ascii) return true;
  for (std::size_t v = 0; v + 1 < offsets.size(); ++v) {
    auto b = static_cast<std::size_t>(offsets[v]), e = static_cast<std::size_t>(offsets[v + 1]);
    if (b > e || e > n) return false;
    if (!valid_utf8(data + b, e - b)) return false;
  }
  return true;
}

}  // namespace columnar::detail
