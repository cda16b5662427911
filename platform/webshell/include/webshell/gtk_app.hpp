#pragma once
// Runs the window shell over GTK 3 + WebKitGTK: the windows of the context, the
// app-page scheme served from the embedded asset table, the IPC bridge.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "webshell/app_context.hpp"
#include "webshell/shell.hpp"

namespace webshell {

struct RunOptions {
  // App pages live at <scheme>://localhost/; only those pages count as the app's own.
  std::string scheme = "corvane";
  // Once, on the toolkit thread, before the windows open; an error ends the run.
  std::function<crv::Status(Shell&)> setup;
  // Every event of every window, on the toolkit thread; a close request goes on
  // to close the window after the hook returns.
  std::function<void(Shell&, const WindowEvent&)> on_window_event;
  // The program's own commands (not gated by the grants).
  Dispatcher dispatcher;
  // Registered in this order.
  std::vector<std::unique_ptr<Plugin>> plugins;
  // Copy the pages' console messages to standard output (diagnostics, tests).
  bool page_console_to_stdout = false;
  // Called with the shell once a window's page has finished loading.
  std::function<void(Shell&, const std::string& label)> on_page_loaded;
  // Where the address of a page's new-window request goes when the opener
  // scope allows it (a second web view is never made).
  std::string opener_program = "xdg-open";

  // Test aids; the embedder decides when they are on.
  // WebDriver sessions may drive the windows (they get the existing view).
  bool automation = false;
  // WebKit's fake microphone and camera instead of the machine's devices.
  bool mock_capture_devices = false;
  // The first window's first document instead of the app page (an absolute URL).
  std::string start_url;
  // Answers for the dialog plug-in's open and save, in call order: a path or
  // "cancel"; native dialogs are not shown while this is set.
  std::optional<std::vector<std::string>> dialog_answers;
};

// Runs until the last window closes or a plug-in ends the loop, and answers the
// exit code. A restart request starts the program anew instead of returning.
// Fails without a display, or when the set-up hook fails.
[[nodiscard]] crv::Result<int> run_app(const AppContext& context, RunOptions options);

// Writes a PNG of what the window shows (toolkit thread; `done` gets the outcome).
void snapshot_window(Shell& shell, const std::string& label, const std::string& png_path,
                     std::function<void(crv::Status)> done);

}  // namespace webshell
