#pragma once
// Child processes without a shell: arguments go to the program as they are.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace webshell::detail {

struct ProgramOutput {
  std::optional<int> code;    // exit status, when the program exited
  std::optional<int> signal;  // the signal that ended it, otherwise
  std::string stdout_text;
  std::string stderr_text;
};

// Starts `program` (searched in PATH when it has no "/") and does not wait; the
// child is reaped in the background.
[[nodiscard]] crv::Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Runs `program` to its end and collects both output streams.
[[nodiscard]] crv::Result<ProgramOutput> run_program(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::optional<std::filesystem::path>& cwd);

}  // namespace webshell::detail
