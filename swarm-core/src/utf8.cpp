/*
 * Forwards the library's UTF-8 checks and OS error text to the shared crv helpers, so its modules
 * depend on one small header.
 */
#include "utf8.hpp"

#include "common/os_file.hpp"
#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace crv::swarm::utf8 {

bool valid(std::string_view bytes) { return crv::utf8::valid(bytes); }

std::string lossy(std::string_view bytes) { return crv::utf8::lossy(bytes); }

std::size_t incomplete_tail(std::string_view bytes) { return crv::utf8::incomplete_tail(bytes); }

std::string os_error(int err) { return crv::os_error_text(err); }

}  // namespace crv::swarm::utf8
