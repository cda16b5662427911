#pragma once
// Child processes for the supervisor: a clean spawn (only the three standard
// streams open, default signal mask and dispositions, and on Linux a SIGTERM
// when the daemon goes away) and waiting for the exit.
#include <sys/types.h>

#include <utility>  // before Asio on g++ 12

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace corvaned::process {

struct SpawnSpec {
  std::string program;  // searched on PATH when it has no slash
  std::vector<std::string> args;  // without the program
  std::filesystem::path cwd;
  std::vector<std::string> env;  // "NAME=value"
};

struct Spawned {
  pid_t pid = 0;
  int stdout_fd = -1;  // read ends, close-on-exec
  int stderr_fd = -1;
};

// Standard input is the null device, standard output and error are pipes.
// The error is the operating system's.
[[nodiscard]] crv::Result<Spawned> spawn(const SpawnSpec& spec);

// Completes when the process has exited and was reaped; the raw wait status.
boost::asio::awaitable<crv::Result<int>> wait_exit(boost::asio::any_io_executor executor, pid_t pid);

// The current process environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace corvaned::process
