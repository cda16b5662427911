#pragma once
// The application context: everything the window shell is started with, fixed
// when the program is built (identity, the one main window, bundle contents,
// update feed, grants, embedded assets, window icon).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "webshell/assets.hpp"
#include "webshell/grants.hpp"
#include "webshell/semver.hpp"

namespace webshell {

using Json = nlohmann::ordered_json;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // app page, relative to the app origin
  std::string title;
  Size inner_size;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool center = false;
  bool fullscreen = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool drag_drop = true;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool use_https_scheme = false;
  bool javascript = true;
  std::optional<bool> devtools;  // not set: the shell's default
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;  // also names the per-user data directories
  std::string dev_url;     // development server (absolute URL)
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  bool with_global_shell_object = false;  // only the internal IPC object reaches the page
  std::optional<std::string> csp;         // none
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bin;
  Json plugins = Json::object();  // "updater": {"endpoints": [...], "pubkey": "..."}
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom
};

struct AppContext {
  AppConfiguration config;
  PackageIdentity package;
  std::shared_ptr<const CommandAuthority> authority;
  const EmbeddedAssetTable* assets = nullptr;  // read-only data of the program
  WindowIcon icon;

  const WindowConfig* window(std::string_view label) const;
};

// Builds the context of corvane-os around the embedded asset table. Reads no
// file and no environment variable; the parse steps work on fixed texts.
[[nodiscard]] crv::Result<AppContext> build_app_context(const EmbeddedAssetTable& assets);

// The update feed address and the base64 public-key file of the configuration.
const Json& updater_settings(const AppContext& ctx);

}  // namespace webshell
