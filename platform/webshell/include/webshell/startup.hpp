#pragma once
// The program's start: the application context is built once on a dedicated
// thread with an 8 MiB stack, then the shell runs with it.
#include <functional>

#include "common/result.hpp"
#include "webshell/app_context.hpp"

namespace webshell {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack" when the thread cannot start.
[[nodiscard]] crv::Result<AppContext> build_context_on_own_thread(std::function<crv::Result<AppContext>()> build);

// The whole start: context on its own thread, then `run` with it. A context
// failure writes one line to standard error and answers 101; a failure of `run`
// writes "error while running the application: <cause>" and answers 1.
int start_app(std::function<crv::Result<AppContext>()> build,
              std::function<crv::Result<int>(const AppContext&)> run);

}  // namespace webshell
