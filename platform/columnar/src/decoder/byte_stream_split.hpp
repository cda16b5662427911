#pragma once
// BYTE_STREAM_SPLIT: byte k of value i sits at k * count + i.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/result.hpp"

namespace columnar::detail {

// Reassembles `count` values of `width` bytes (4 or 8) from `data` into `out`
// (count * width bytes). The page must hold exactly count * width bytes.
[[nodiscard]] inline crv::Status byte_stream_split(std::string_view data, std::size_t width, std::size_t count,
                                                   std::uint8_t* out) {
  if (width == 0 || data.size() != width * count || (count != 0 && data.size() / count != width)) {
    return crv::fail("BYTE_STREAM_SPLIT data does not hold " + std::to_string(count) + " values");
  }
  for (std::size_t k = 0; k < width; ++k) {
    const auto* stream = reinterpret_cast<const std::uint8_t*>(data.data()) + k * count;
    for (std::size_t i = 0; i < count; ++i) out[i * width + k] = stream[i];
  }
  return {};
}

}  // namespace columnar::detail
