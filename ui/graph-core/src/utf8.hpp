#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace graph_core::detail {

struct Utf8Fault {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence (1 to 3, maximal subpart), or 0 when the
  // text ends inside a sequence that could still be valid.
  std::size_t error_len = 0;
};

std::optional<Utf8Fault> check_utf8(std::string_view text);
// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::string describe(const Utf8Fault& fault);

}  // namespace graph_core::detail
