/*
 * Checks that corvaned::fatal writes its message to stderr and exits with status 101, and that a
 * second logging install in one process is turned down.
 */
#include "corvaned/fatal.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "corvaned/logging.hpp"

namespace {

TEST(FatalDeathTest, StopsWithStatus101AndTheMessage) {
  EXPECT_EXIT(corvaned::fatal("Failed building the Runtime"), ::testing::ExitedWithCode(101),
              "Failed building the Runtime");
}

// The exit codes 2, 3 and 4 tell which step went wrong; 101 is reached only when the second
// init_logging is refused.
TEST(FatalDeathTest, SecondLoggingInstallFails) {
  // in a child process, so the test binary's own state stays untouched
  EXPECT_EXIT(
      {
        int sink[2];
        if (::pipe(sink) != 0) ::_exit(2);
        corvaned::logging::Settings settings;
        if (!corvaned::logging::init_logging(settings, sink[1])) ::_exit(3);
        if (corvaned::logging::init_logging()) ::_exit(4);
        corvaned::fatal("failed to set global default subscriber");
      },
      ::testing::ExitedWithCode(101), "failed to set global default subscriber");
}

}  // namespace
