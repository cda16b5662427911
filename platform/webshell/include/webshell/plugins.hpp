#pragma once
// The shell's plug-ins beyond the built-in app, event and resources commands.
// Each checks its arguments against the scopes the grant check handed it.
#include <memory>
#include <string>
#include <vector>

#include "webshell/shell.hpp"
#include "webshell/updater.hpp"

namespace webshell {

struct OpenerOptions {
  std::string program = "xdg-open";  // opens an address with the desktop's default handler
};

// shell: "execute" of the sidecar programs beside the executable (scope-checked
// by name), "open" of web, mail and telephone addresses.
std::unique_ptr<Plugin> make_shell_plugin(OpenerOptions options = {});
// opener: "open_url" within the opener scope, "reveal_item_in_dir" within its paths.
std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options = {});
// updater: "check", "download", "download_and_install", "install".
std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options = {});
// process: "exit", "restart".
std::unique_ptr<Plugin> make_process_plugin();
// fs: the read commands and "mkdir", within the file-system scope.
std::unique_ptr<Plugin> make_fs_plugin();
// dialog: "message", "open", "save"; picks join the file-system scope.
std::unique_ptr<Plugin> make_dialog_plugin();

// The six, in the program's registration order: shell, opener, updater,
// process, fs, dialog.
std::vector<std::unique_ptr<Plugin>> default_plugins(UpdaterOptions updater = {}, OpenerOptions opener = {});

}  // namespace webshell
