#pragma once
// Child processes: every descriptor but the three standard ones is closed in
// the child, the signal mask and dispositions are reset, and arguments are
// passed as a vector (never through a shell). Tied children go through
// common/tied_child.hpp, the others through posix_spawn.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/os_file.hpp"
#include "common/result.hpp"

namespace crv::desktop {

// "No such file or directory (os error 2)"
using crv::os_error_text;

struct SpawnSpec {
  std::string program;             // a path, or a bare name looked up on PATH
  std::vector<std::string> args;   // without argv[0]
  std::optional<std::vector<std::string>> envp;  // none: the process environment
  int stdin_fd = -1;               // -1: inherit
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool tied = false;               // ended (SIGTERM) when this process ends, however it ends
};

// Starts the child; the error text is the operating system's.
Result<pid_t> spawn_process(const SpawnSpec& spec);

struct ProgramOutcome {
  int exit_code = -1;     // -1 when ended by a signal
  bool timed_out = false; // killed after the time limit
  std::string out;
  std::string err;
  bool success() const { return !timed_out && exit_code == 0; }
};

// Runs a program to its end (or kills it after `limit`), feeding `input` to
// its standard input and collecting both outputs.
Result<ProgramOutcome> run_program(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& input, std::chrono::milliseconds limit,
                                   const std::optional<std::vector<std::string>>& envp = std::nullopt);

// Starts a program without waiting for it; a detached waiter reaps it.
Status start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace crv::desktop
