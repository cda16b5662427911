#pragma once
// Fatal start-up failures: a message on standard error and exit status 101.
#include <string_view>

namespace corvaned {

[[noreturn]] void fatal(std::string_view message);

}  // namespace corvaned
