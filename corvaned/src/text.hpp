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
// Trims the blanks HTTP allows around a field value or list element (SP,
// HTAB); inline, as header writing calls it for every field.
inline std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}
// ASCII lower-case copy.
std::string ascii_lower(std::string_view text);
// "Is a directory (os error 21)"
std::string os_error(int err);

}  // namespace corvaned::text
