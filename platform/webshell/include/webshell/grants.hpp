#pragma once
// Which shell plug-in commands ("plugin:<plug-in>|<command>") a window may call,
// and the scopes that go with them. Resolved when the program is built; nothing
// changes a grant at run time (the file-system scope only grows by dialog picks).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace webshell {

using Json = nlohmann::ordered_json;

enum class ExecutionContext { local, remote };

struct GrantScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct CommandGrant {
  ExecutionContext context = ExecutionContext::local;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over webview labels
  std::optional<uint64_t> scope_id;
};

struct ResolvedGrants {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<uint64_t, GrantScope> command_scopes;
  std::map<std::string, GrantScope> global_scopes;  // by plug-in name
};

// The grants of the main window "main": 108 commands, the shell execute scope
// (the "backend" and "corvaned" sidecars), the opener scope (mailto:, tel:,
// http:, https:) and an empty file-system scope.
ResolvedGrants main_window_grants();

// Where a call comes from.
struct CallOrigin {
  std::string window;   // window label
  std::string webview;  // webview label (the window's own view carries the same label)
  bool local = true;    // the page is one of the app's own pages
};

// What a granted call may use to judge its arguments.
struct Authorization {
  const GrantScope* command_scope = nullptr;  // from the grant's scope id
  const GrantScope* global_scope = nullptr;   // the plug-in's global scope
};

class CommandAuthority {
 public:
  explicit CommandAuthority(ResolvedGrants grants) : grants_(std::move(grants)) {}

  // Granted: the scopes to judge the arguments by. Refused: "Command <name> not allowed by ACL".
  [[nodiscard]] crv::Result<Authorization> check(std::string_view command, const CallOrigin& origin) const;
  const ResolvedGrants& grants() const { return grants_; }

 private:
  ResolvedGrants grants_;
};

// "*" matches any run of characters, "?" any one character.
bool glob_match(std::string_view pattern, std::string_view text);

// Shell execute: the program must be named in the scope's allow list with the
// same sidecar flag. Else "program not allowed on the configured shell scope: <program>".
[[nodiscard]] crv::Status check_shell_program(const GrantScope* scope, std::string_view program, bool sidecar);

// Opener: the address must match an allow pattern ({"url": "https://*"}) and no
// deny pattern. Else "Not allowed to open url <url>".
[[nodiscard]] crv::Status check_opener_url(const GrantScope* scope, std::string_view url);

// File-system scope: starts from the "fs" global scope ({"path": "..."} entries,
// glob patterns) and grows by the files and folders the user picks in a dialog.
class FsScope {
 public:
  explicit FsScope(const GrantScope* initial = nullptr);
  // A picked file: that file. A picked folder: everything below it.
  void allow_file(const std::string& path);
  void allow_directory(const std::string& path);
  // The path made absolute and normal ("..", ".", "//" resolved; symbolic links
  // followed where they exist). Else "forbidden path: <path>".
  [[nodiscard]] crv::Result<std::string> check(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> allow_;  // glob patterns over normal absolute paths
  std::vector<std::string> deny_;
};

}  // namespace webshell
