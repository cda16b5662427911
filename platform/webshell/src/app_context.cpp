/*
 * Builds the application context from compiled-in constants: identity, window settings, updater
 * entry, command grants, asset table and decoded icon. build_app_context takes these steps in
 * sequence and returns at the first failure, so a caller gets either a full context or an error.
 * The asset table is kept by address and must outlive the context. AppContext::window and
 * updater_settings later look things up in the finished context and hand out a pointer or
 * reference instead of a copy.
 */
#include "webshell/app_context.hpp"

#include <png.h>

namespace webshell {

// Declared outside the unnamed namespace on purpose: inside it the names would get internal
// linkage and could not resolve to the icon data defined in another translation unit.
extern const unsigned char kWindowIconPng[];
extern const std::size_t kWindowIconPngSize;

namespace {

constexpr const char* kProductName = "Corvane OS Alpha 0.3";
constexpr const char* kVersion = "0.3.0";
constexpr const char* kIdentifier = "com.tarvish.corvaneos";
constexpr const char* kDevUrl = "http://localhost:1420/";
// The feed host is the maker's; releases are signed with the key below, whose
// secret half never enters the repository.
constexpr const char* kUpdateEndpoint = "https://releases.corvane.example/{{target}}-{{arch}}/latest.json";
constexpr const char* kUpdatePubkey = "@WEBSHELL_UPDATE_PUBKEY@";

// Accepts "scheme://host[:port]/path" with a non-empty host and a valid port.
crv::Status check_absolute_url(std::string_view url) {
  auto sep = url.find("://");
  // A separator at position 0 means an empty scheme, as in "://host", and is refused like a
  // missing one.
  if (sep == std::string_view::npos || sep == 0) return crv::fail("relative URL without a base: " + std::string(url));
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority.substr(0, authority.rfind(':'));
  if (host.empty()) return crv::fail("empty host: " + std::string(url));
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535)
      return crv::fail("invalid port number: " + std::string(url));
  }
  return {};
}

WindowConfig main_window() {
  WindowConfig w;
  // main_window_grants names this label in each grant, so renaming it here alone gets the window's
  // commands refused.
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = kProductName;
  // Keep this between min_size and max_size below; 1512 x 982 lies within 1024 x 720 and 2560 x
  // 1440.
  w.inner_size = {1512, 982};
  w.min_size = Size{1024, 720};
  w.max_size = Size{2560, 1440};
  w.fullscreen = true;
  return w;  // every other setting keeps the defaults of WindowConfig, which are the table's values
}

// The window icon is the bundle's 32 x 32 icon, decoded from its compiled-in
// PNG into opaque RGBA rows, top to bottom.
crv::Result<WindowIcon> default_icon() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, kWindowIconPng, kWindowIconPngSize))
    return crv::fail(std::string("window icon: ") + image.message);
  // The format must be set before PNG_IMAGE_SIZE is used, since the macro derives the byte count
  // from it: 32 * 32 * 4 = 4096.
  image.format = PNG_FORMAT_RGBA;
  if (image.width != 32 || image.height != 32) {
    // Leaving between begin and finish needs this call to release libpng's state;
    // png_image_finish_read releases it by itself.
    png_image_free(&image);
    return crv::fail("window icon: not 32 x 32");
  }
  WindowIcon icon{32, 32, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr))
    return crv::fail(std::string("window icon: ") + image.message);
  return icon;
}

}  // namespace

const WindowConfig* AppContext::window(std::string_view label) const {
  // The result points into config.windows, so adding or removing windows can invalidate it. An
  // unknown label gives nullptr.
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

crv::Result<AppContext> build_app_context(const EmbeddedAssetTable& assets) {
  AppContext ctx;
  AppConfiguration& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows.push_back(main_window());
  if (auto ok = check_absolute_url(kDevUrl); !ok) return crv::wrap("development server address", ok.error());
  c.dev_url = kDevUrl;

  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.external_bin = {"binaries/backend", "binaries/corvaned"};

  Json updater = Json::object();
  // The two keys set here are the ones Updater::create reads from its settings.
  updater["endpoints"] = Json::array({kUpdateEndpoint});
  updater["pubkey"] = kUpdatePubkey;
  c.plugins["updater"] = std::move(updater);

  PackageIdentity& p = ctx.package;
  p.name = kProductName;
  auto version = SemVer::parse(kVersion);
  if (!version) return crv::wrap("package version", version.error());
  p.version = *version;
  p.authors = "you";
  p.description = "A desktop workspace for working with AI agents over an organisation's knowledge store.";
  p.package_name = "corvane-os";

  ResolvedGrants grants = main_window_grants();
  // Must run before the grants are moved into the authority. An empty pattern could match nothing
  // but an empty window label.
  for (const auto& [name, list] : grants.allowed)
    for (const auto& grant : list)
      for (const auto& pattern : grant.windows)
        if (pattern.empty()) return crv::fail("invalid window pattern for " + name);
  ctx.authority = std::make_shared<const CommandAuthority>(std::move(grants));

  ctx.assets = &assets;
  auto icon = default_icon();
  if (!icon) return tl::unexpected(icon.error());
  ctx.icon = std::move(*icon);
  return ctx;
}

const Json& updater_settings(const AppContext& ctx) {
  // Static, so that the reference returned for a missing entry stays valid after the call.
  static const Json empty = Json::object();
  auto it = ctx.config.plugins.find("updater");
  return it == ctx.config.plugins.end() ? empty : *it;
}

}  // namespace webshell
