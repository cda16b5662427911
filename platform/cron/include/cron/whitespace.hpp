#pragma once
// White space as cron expressions and the texts around them use it: every
// Unicode White_Space character, read from UTF-8 (bytes that are not valid
// UTF-8 are never white space).
#include <string_view>
#include <vector>

namespace cron {

bool is_white_space(char32_t code_point);

// `text` without leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

// The non-empty pieces of `text` between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace cron
