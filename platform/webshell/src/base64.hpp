#pragma once
// Standard-alphabet base64 with padding.
#include <optional>
#include <string>
#include <string_view>

namespace webshell::detail {

std::string base64_encode(std::string_view bytes);
// Whitespace is ignored; anything else outside the alphabet, or bad padding, fails.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace webshell::detail
