#pragma once
// corvane-os in its window: the desktop core plugged into the window shell.
// The shell's dispatcher hands the program's own commands to the core, the
// core's events go out through the shell as app-wide events, and the set-up
// and close hooks of the window "main" are the core's.
#include "webshell/assets.hpp"
#include "webshell/shell.hpp"

namespace crv::desktop {

struct WindowAppOptions {
  // Asked before the program's own commands; answers not_handled to pass.
  // Only the smoke test's build uses it, to hear back from its page.
  webshell::Dispatcher extra_commands;
  bool page_console_to_stdout = false;
};

// The whole program: context on its own 8 MiB thread (exit 101 when it cannot
// be built), then the window until it closes. Answers the exit status.
int run_window_app(const webshell::EmbeddedAssetTable& assets, WindowAppOptions options = {});

}  // namespace crv::desktop
