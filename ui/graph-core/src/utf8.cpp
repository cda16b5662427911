/*
 * Checks text for well-formed UTF-8 and words the first fault for error messages. The scan stops
 * at that fault and records where its sequence starts, so all bytes before that index are valid.
 */
#include "utf8.hpp"

#include <cstdint>

namespace graph_core::detail {

std::optional<Utf8Fault> check_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t first = s[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // Allowed range of the second byte depends on the first (no overlongs,
    // no surrogates, nothing above U+10FFFF).
    std::uint8_t lo = 0x80, hi = 0xBF;
    std::size_t width;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      if (first == 0xE0) lo = 0xA0;
      if (first == 0xED) hi = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) lo = 0x90;
      if (first == 0xF4) hi = 0x8F;
    } else {
      // Continuation bytes and the values C0, C1 and F5 to FF cannot start a sequence.
      return Utf8Fault{start, 1};
    }
    for (std::size_t k = 1; k < width; ++k) {
      // Running out of text is reported only if the bytes so far fit, so E2 82 at the end gives
      // length 0.
      if (start + k >= n) return Utf8Fault{start, 0};
      const std::uint8_t b = s[start + k];
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      // `k` counts the bytes that were still acceptable: E2 82 41 gives 2, while ED A0 80 gives 1
      // because A0 is above the limit of 9F after ED.
      if (!ok) return Utf8Fault{start, k};
    }
    i = start + width;
  }
  return std::nullopt;
}

std::string describe(const Utf8Fault& fault) {
  if (fault.error_len == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(fault.error_len) + " bytes from index " +
         std::to_string(fault.valid_up_to);
}

}  // namespace graph_core::detail
