// corvane-os: the desktop program's entry. It takes no arguments.
//
// Until the window shell is plugged in, the program runs headless: the set-up
// hook prepares the storage root and starts the connection resolver, and the
// main thread then waits for SIGTERM or SIGINT where the shell's event loop
// will run. A shell replaces `wait_for_stop` with its loop, hands every IPC
// call to `DesktopCore::dispatch`, implements `EventSink`, and calls
// `on_window_event("main", WindowEvent::CloseRequested)` when the main window
// is asked to close.
#include <signal.h>

#include <cstdio>

#include "desktop/core.hpp"

namespace {

int wait_for_stop(const sigset_t& stop_signals) {
  int sig = 0;
  while (sigwait(&stop_signals, &sig) != 0) {
  }
  return sig;
}

}  // namespace

int main() {
  using namespace crv::desktop;
  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and only the wait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A tool that exits before reading its input must not end the program.
  signal(SIGPIPE, SIG_IGN);

  Environment env = Environment::from_process();
  CoreOptions options;
  options.dirs = AppDirs::linux_defaults(env);
  DesktopCore core(std::move(options), env);
  if (auto setup = core.app_setup(); !setup) {
    std::fprintf(stderr, "corvane-os: set-up failed: %s\n", setup.error().full().c_str());
    return 1;
  }

  wait_for_stop(stop_signals);

  core.on_window_event("main", WindowEvent::CloseRequested);
  core.stop_tasks();
  return 0;
}
