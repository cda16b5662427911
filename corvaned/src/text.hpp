#pragma once
// Small text helpers shared by the daemon's modules (UTF-8 checks, trimming).
#include <string>
#include <string_view>

namespace corvaned::text {

bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// Trims leading and trailing Unicode White_Space from valid UTF-8 text.
std::string_view trim(std::string_view text);
// ASCII lower-case copy.
std::string ascii_lower(std::string_view text);
// "Is a directory (os error 21)"
std::string os_error(int err);

}  // namespace corvaned::text
