#pragma once
// Brotli (RFC 7932) streams: the embedded web assets are stored compressed and
// expanded per request.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace webshell {

// Expands one complete Brotli stream; a truncated or corrupt stream is an error.
[[nodiscard]] crv::Result<std::string> brotli_decompress(std::string_view compressed);

// Compresses `plain` as one Brotli stream (quality 0..11).
[[nodiscard]] crv::Result<std::string> brotli_compress(std::string_view plain, int quality = 11);

}  // namespace webshell
