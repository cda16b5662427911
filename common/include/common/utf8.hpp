#pragma once
// UTF-8 checks shared by the desktop program, the session log and the
// pipeline library. Overlong forms, surrogates and code points past U+10FFFF
// count as invalid.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crv::utf8 {

// Expected length of a sequence from its lead byte, 0 for a byte that cannot lead.
inline std::size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Length of the valid sequence at s[i], or 0.
inline std::size_t sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::size_t n = lead_length(b(i));
  if (n <= 1) return n;
  if (i + n > s.size()) return 0;
  std::uint32_t cp = b(i) & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

inline bool valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each byte that starts no valid sequence becomes U+FFFD.
inline std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = sequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Length of a trailing sequence that is cut short but could still become
// valid with more bytes (0 when the text ends on a whole character).
inline std::size_t incomplete_tail(std::string_view bytes) {
  std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    auto c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xC0) == 0x80) continue;
    std::size_t n = lead_length(c);
    return n > back ? back : 0;
  }
  return 0;
}

}  // namespace crv::utf8
