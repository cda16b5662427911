/*
 * Writes one line to standard error and ends the process with status 101, skipping destructors and
 * exit handlers.
 */
#include "corvaned/fatal.hpp"

#include <unistd.h>

#include <string>

namespace corvaned {

void fatal(std::string_view message) {
  std::string line = "corvaned: fatal: " + std::string(message) + "\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(101);
}

}  // namespace corvaned
