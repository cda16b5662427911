#pragma once
// UTF-8 helpers shared by the library's modules.
#include <cstddef>
#include <string>
#include <string_view>

namespace crv::swarm::utf8 {

bool valid(std::string_view bytes);
// Invalid sequences replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// Length of a trailing sequence that is cut short but could still become
// valid with more bytes (0 when the text ends on a whole character).
std::size_t incomplete_tail(std::string_view bytes);
// "No such file or directory (os error 2)"
std::string os_error(int err);

}  // namespace crv::swarm::utf8
