#pragma once
// Small text helpers shared by the modules.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace crv::desktop {

bool is_space(char c);
std::string_view trim(std::string_view s);
std::string_view trim_trailing_slashes(std::string_view s);
// Lines split at line feeds, a carriage return before the feed removed; a
// final line feed does not start another (empty) line.
std::vector<std::string_view> split_lines(std::string_view text);
// Short duration form: "30s", "1.5s", "250ms".
std::string format_duration(std::chrono::milliseconds d);
// Unsigned 16-bit decimal: optional leading "+", digits only.
bool parse_u16(std::string_view s, unsigned short& out);
// Text in the quoted list form: ["a", "b\"c"].
std::string debug_list(const std::vector<std::string>& items);

}  // namespace crv::desktop
