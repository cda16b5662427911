/*
 * Decides what a page may do, in two stages. CommandAuthority::check first tells whether a window
 * may invoke a command at all and hands back the scopes that go with it; check_shell_program,
 * check_opener_url and FsScope::check then judge the concrete program, URL or path. In each stage
 * a deny entry wins over an allow entry, and whatever matches no allow entry is refused. FsScope
 * is the part that changes at run time, so its lists are guarded by a mutex.
 */
#include "webshell/grants.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace webshell {

namespace {

// Written without the "plugin:" prefix, which main_window_grants adds. A command missing from this
// table is refused for the main window, so a new plug-in command needs an entry here.
const char* const kMainWindowCommands[] = {
    // app
    "app|bundle_type", "app|identifier", "app|name", "app|register_listener", "app|remove_listener", "app|version",
    "app|shell_version",
    // event
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    // image
    "image|from_bytes", "image|from_path", "image|new", "image|rgba", "image|size",
    // menu
    "menu|append", "menu|create_default", "menu|get", "menu|insert", "menu|is_checked", "menu|is_enabled",
    "menu|items", "menu|new", "menu|popup", "menu|prepend", "menu|remove", "menu|remove_at", "menu|set_accelerator",
    "menu|set_as_app_menu", "menu|set_as_help_menu_for_nsapp", "menu|set_as_window_menu",
    "menu|set_as_windows_menu_for_nsapp", "menu|set_checked", "menu|set_enabled", "menu|set_icon", "menu|set_text",
    "menu|text",
    // path
    "path|basename", "path|dirname", "path|extname", "path|is_absolute", "path|join", "path|normalize",
    "path|resolve", "path|resolve_directory",
    // resources
    "resources|close",
    // tray
    "tray|get_by_id", "tray|new", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template", "tray|set_menu",
    "tray|set_show_menu_on_left_click", "tray|set_temp_dir_path", "tray|set_title", "tray|set_tooltip",
    "tray|set_visible",
    // webview
    "webview|get_all_webviews", "webview|internal_toggle_devtools", "webview|webview_position",
    "webview|webview_size",
    // window
    "window|available_monitors", "window|current_monitor", "window|cursor_position", "window|get_all_windows",
    "window|inner_position", "window|inner_size", "window|internal_toggle_maximize", "window|is_always_on_top",
    "window|is_closable", "window|is_decorated", "window|is_enabled", "window|is_focused", "window|is_fullscreen",
    "window|is_maximizable", "window|is_maximized", "window|is_minimizable", "window|is_minimized",
    "window|is_resizable", "window|is_visible", "window|monitor_from_point", "window|outer_position",
    "window|outer_size", "window|primary_monitor", "window|scale_factor", "window|theme", "window|title",
    // dialog
    "dialog|message", "dialog|open", "dialog|save",
    // fs
    "fs|exists", "fs|mkdir", "fs|read_dir", "fs|read_file", "fs|read_text_file", "fs|read_text_file_lines",
    "fs|read_text_file_lines_next",
    // opener
    "opener|open_url", "opener|reveal_item_in_dir",
    // process
    "process|exit", "process|restart",
    // shell
    "shell|execute", "shell|open",
    // updater
    "updater|check", "updater|download", "updater|download_and_install", "updater|install",
};

// Links the "shell|execute" grant to its entry in command_scopes; the two uses in
// main_window_grants must agree.
constexpr uint64_t kShellExecuteScope = 1;

std::string_view plugin_of(std::string_view command) {
  // "plugin:shell|execute" gives "shell". A name without the prefix gives an empty view, under
  // which main_window_grants stores no global scope.
  if (!command.starts_with("plugin:")) return {};
  command.remove_prefix(7);
  return command.substr(0, command.find('|'));
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  // An empty list matches nothing, so a grant that sets only windows is not widened by its empty
  // webviews list.
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, text); });
}

std::string lower_scheme(std::string_view url) {
  std::string out(url);
  auto colon = out.find(':');
  if (colon != std::string::npos)
    for (std::size_t i = 0; i < colon; ++i) out[i] = char(std::tolower((unsigned char)out[i]));
  return out;
}

}  // namespace

ResolvedGrants main_window_grants() {
  ResolvedGrants g;
  for (const char* suffix : kMainWindowCommands) {
    CommandGrant grant;
    grant.windows = {"main"};
    std::string name = std::string("plugin:") + suffix;
    if (name == "plugin:shell|execute") grant.scope_id = kShellExecuteScope;
    g.allowed[name].push_back(std::move(grant));
  }
  // The first list allows, the second denies. Both entries require the sidecar flag, so the same
  // names asked for as ordinary programs are refused.
  g.command_scopes[kShellExecuteScope] = GrantScope{
      {Json{{"name", "backend"}, {"sidecar", true}}, Json{{"name", "corvaned"}, {"sidecar", true}}}, {}};
  g.global_scopes["opener"] = GrantScope{
      {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}}, Json{{"url", "https://*"}}}, {}};
  // Deliberately present but empty: an FsScope started from it refuses every path until allow_file
  // or allow_directory adds one.
  g.global_scopes["fs"] = GrantScope{};
  return g;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one back-track point.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and where its run begins; the star first stands for nothing, and p
      // moves on to what follows it.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes in one more character and matching resumes behind it.
      // For "*ab" and "aab", the "b" fails at the second "a", mark goes from 0 to 1, and the retry
      // from there succeeds.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

crv::Result<Authorization> CommandAuthority::check(std::string_view command, const CallOrigin& origin) const {
  auto refuse = [&] { return crv::fail("Command " + std::string(command) + " not allowed by ACL"); };
  std::string name(command);
  // Denials are tested before any grant and without regard to whether the origin is local, so no
  // grant can override them.
  if (auto denied = grants_.denied.find(name); denied != grants_.denied.end()) {
    for (const auto& d : denied->second)
      if (any_glob(d.windows, origin.window) || any_glob(d.webviews, origin.webview)) return refuse();
  }
  auto it = grants_.allowed.find(name);
  if (it == grants_.allowed.end()) return refuse();
  for (const auto& grant : it->second) {
    // A grant for the remote context also covers local pages; any other grant needs a local
    // origin.
    bool context_ok = grant.context == ExecutionContext::remote || origin.local;
    bool window_ok = any_glob(grant.windows, origin.window) || any_glob(grant.webviews, origin.webview);
    if (!context_ok || !window_ok) continue;
    // The first grant that fits decides, so with several grants for one command their order
    // determines which command scope applies. The scope pointers refer into this object's grants
    // and are valid only as long as it lives.
    Authorization auth;
    if (grant.scope_id) {
      auto scope = grants_.command_scopes.find(*grant.scope_id);
      if (scope != grants_.command_scopes.end()) auth.command_scope = &scope->second;
    }
    auto global = grants_.global_scopes.find(std::string(plugin_of(command)));
    if (global != grants_.global_scopes.end()) auth.global_scope = &global->second;
    return auth;
  }
  return refuse();
}

crv::Status check_shell_program(const GrantScope* scope, std::string_view program, bool sidecar) {
  auto entry_matches = [&](const Json& e) {
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) return false;
    // A missing or non-boolean "sidecar" counts as false.
    bool entry_sidecar = e.contains("sidecar") && e["sidecar"].is_boolean() && e["sidecar"].get<bool>();
    return e["name"].get<std::string>() == program && entry_sidecar == sidecar;
  };
  // Without a scope the call falls through to the refusal, so a command granted with no scope can
  // start no program.
  if (scope) {
    bool denied = std::any_of(scope->deny.begin(), scope->deny.end(), entry_matches);
    bool allowed = std::any_of(scope->allow.begin(), scope->allow.end(), entry_matches);
    if (allowed && !denied) return {};
  }
  return crv::fail("program not allowed on the configured shell scope: " + std::string(program));
}

crv::Status check_opener_url(const GrantScope* scope, std::string_view url) {
  std::string normal = lower_scheme(url);
  auto entry_matches = [&](const Json& e) {
    return e.is_object() && e.contains("url") && e["url"].is_string() &&
           glob_match(e["url"].get<std::string>(), normal);
  };
  if (scope) {
    bool denied = std::any_of(scope->deny.begin(), scope->deny.end(), entry_matches);
    bool allowed = std::any_of(scope->allow.begin(), scope->allow.end(), entry_matches);
    if (allowed && !denied) return {};
  }
  return crv::fail("Not allowed to open url " + std::string(url));
}

FsScope::FsScope(const GrantScope* initial) {
  if (!initial) return;
  // Configured paths are taken over unchanged as patterns. Since check compares them with
  // normalised absolute paths, they must be written in that form to match.
  auto collect = [](const std::vector<Json>& from, std::vector<std::string>& into) {
    for (const auto& e : from)
      if (e.is_object() && e.contains("path") && e["path"].is_string()) into.push_back(e["path"].get<std::string>());
  };
  collect(initial->allow, allow_);
  collect(initial->deny, deny_);
}

namespace {
std::string normal_path(std::string_view path) {
  // A relative path is resolved against the current directory. An empty result signals failure,
  // and the callers treat it as nothing to allow or as a refusal.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return {};
  // weakly_canonical resolves links of the existing prefix and normalises the rest.
  std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
  if (ec) c = p.lexically_normal();
  // Gives a directory one spelling: "/home/u/docs/" becomes "/home/u/docs", while the root stays
  // "/".
  std::string out = c.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Patterns must not let "*" in a stored path act as a wildcard.
std::string escape_glob(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '*' || c == '?') return {};  // such a pick is allowed exactly, never as a pattern
    out += c;
  }
  return out;
}
}  // namespace

void FsScope::allow_file(const std::string& path) {
  std::string p = normal_path(path);
  // Stored entries are later read as patterns, so a path containing "*" or "?" adds nothing to the
  // scope.
  if (p.empty() || escape_glob(p).empty()) return;
  // Taken only after normalising, so file system access does not hold up a concurrent check.
  std::lock_guard lock(mutex_);
  allow_.push_back(p);
}

void FsScope::allow_directory(const std::string& path) {
  std::string p = normal_path(path);
  if (p.empty() || escape_glob(p).empty()) return;
  std::lock_guard lock(mutex_);
  allow_.push_back(p);
  allow_.push_back(p == "/" ? "/*" : p + "/*");
}

crv::Result<std::string> FsScope::check(std::string_view path) const {
  // Links and ".." are dealt with before matching, so "/home/u/docs/../x" is judged as
  // "/home/u/x". An empty path is refused without being resolved.
  std::string p = path.empty() ? std::string() : normal_path(path);
  if (!p.empty()) {
    std::lock_guard lock(mutex_);
    // The result is the normalised path that was matched; callers should open this one and not the
    // text they passed in.
    if (!any_glob(deny_, p) && any_glob(allow_, p)) return p;
  }
  return crv::fail("forbidden path: " + std::string(path));
}

}  // namespace webshell
