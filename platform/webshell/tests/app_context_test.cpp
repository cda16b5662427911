/*
 * Checks what build_app_context returns when it is given a small in-memory asset table:
 * configuration, package data, window icon, updater settings and command grants, plus the bundle
 * icon files on disk that the configuration names. The AppContext tests each build a table first
 * and then the context from it, and the table has to stay alive because the context holds a
 * pointer to it. The SemVer test stands apart and covers parsing and ordering of version strings.
 */
#include "webshell/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.hpp"
#include "webshell/minisign.hpp"

namespace webshell {
namespace {

TEST(AppContext, CarriesTheFixedConfiguration) {
  testing::OwnedTable assets({{"/index.html", "<!doctype html>"}, {"/a.js", ""}});
  auto ctx = build_app_context(assets.table());
  ASSERT_TRUE(ctx) << ctx.error().full();
  EXPECT_EQ(ctx->config.product_name, "Corvane OS Alpha 0.3");
  EXPECT_EQ(ctx->config.version, "0.3.0");
  EXPECT_EQ(ctx->config.identifier, "com.tarvish.corvaneos");
  EXPECT_EQ(ctx->config.dev_url, "http://localhost:1420/");
  EXPECT_FALSE(ctx->config.with_global_shell_object);
  EXPECT_FALSE(ctx->config.csp);
  EXPECT_EQ(ctx->config.external_bin, (std::vector<std::string>{"binaries/backend", "binaries/corvaned"}));
  EXPECT_EQ(ctx->config.bundle_icons.size(), 5u);

  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const WindowConfig* w = ctx->window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Corvane OS Alpha 0.3");
  EXPECT_EQ(w->inner_size, (Size{1512, 982}));
  EXPECT_EQ(w->min_size, (Size{1024, 720}));
  EXPECT_EQ(w->max_size, (Size{2560, 1440}));
  EXPECT_TRUE(w->fullscreen && w->resizable && w->maximizable && w->minimizable && w->closable);
  EXPECT_TRUE(w->focus && w->visible && w->decorations && w->shadow && w->drag_drop && w->javascript);
  // One failing flag is enough to fail this line. devtools is an optional, so it must be unset
  // here, which is not the same as being set to false.
  EXPECT_FALSE(w->center || w->transparent || w->maximized || w->always_on_top || w->zoom_hotkeys ||
               w->incognito || w->use_https_scheme || w->devtools.has_value());

  EXPECT_EQ(ctx->package.name, "Corvane OS Alpha 0.3");
  EXPECT_EQ(ctx->package.version.to_string(), "0.3.0");
  EXPECT_EQ(ctx->package.authors, "you");
  EXPECT_EQ(ctx->package.package_name, "corvane-os");
  // Compares addresses, not contents: the context refers to the caller's table.
  EXPECT_EQ(ctx->assets, &assets.table());

  // 32 x 32 pixels at 4 bytes each give 4096 bytes.
  ASSERT_EQ(ctx->icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx->icon.rgba[0], 0x16);
  // Starting at 3 and stepping by 4 visits the alpha byte of every pixel, so the icon has no
  // transparent spot.
  for (std::size_t i = 3; i < ctx->icon.rgba.size(); i += 4) ASSERT_EQ(ctx->icon.rgba[i], 0xFF);
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty string,
// which the callers' size assertions then catch.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The bundle's icon files exist where the configuration names them, in their
// formats and sizes, and the window icon is the 32 x 32 one.
TEST(AppContext, BundleIconsExistAndTheWindowIconIsTheSmallOne) {
  testing::OwnedTable assets({{"/index.html", "<!doctype html>"}, {"/a.js", ""}});
  auto ctx = build_app_context(assets.table());
  ASSERT_TRUE(ctx) << ctx.error().full();
  EXPECT_EQ(ctx->config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                                 "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  const std::filesystem::path bundle = WEBSHELL_BUNDLE_DIR;
  // Reads four bytes as a big-endian number: 00 00 01 00 gives 256. The cast to uint8_t comes
  // first because char may be signed, and a byte such as 0x89 would otherwise widen to a negative
  // value. The caller must make sure that at + 3 lies inside the string.
  auto be32 = [](const std::string& b, std::size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
           uint32_t(uint8_t(b[at + 3]));
  };
  // The @2x file is named for 128 points but holds twice as many pixels, hence 256.
  const std::pair<const char*, uint32_t> pngs[] = {{"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  for (const auto& [name, size] : pngs) {
    std::string bytes = read_file(bundle / name);
    // A PNG starts with an 8-byte signature, then the header chunk's length and type (4 bytes
    // each), then width at offset 16 and height at 20, so 24 bytes must exist before be32 reads
    // them.
    ASSERT_GE(bytes.size(), 24u) << name;
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    EXPECT_EQ(be32(bytes, 16), size) << name;
    EXPECT_EQ(be32(bytes, 20), size) << name;
  }
  std::string icns = read_file(bundle / "icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  // The icns header stores the length of the whole file after its magic, so a cut or padded file
  // fails here.
  EXPECT_EQ(be32(icns, 4), icns.size());
  std::string ico = read_file(bundle / "icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  // The explicit length 4 is needed because the literal begins with a zero byte and would
  // otherwise become an empty string.
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));

  // the window icon: 32 x 32, opaque, the dark grey ground in the corner and the light ring across the middle row
  ASSERT_EQ(ctx->icon.width, 32);
  ASSERT_EQ(ctx->icon.height, 32);
  const auto& px = ctx->icon.rgba;
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{0x16, 0x16, 0x16, 0xFF}));
  // Row 16, column 6: (16 * 32 + 6) * 4 = 2072, the red byte of that pixel.
  const std::size_t ring = (16 * 32 + 6) * 4;
  EXPECT_GT(px[ring], 0xC0);
}

TEST(AppContext, UpdaterSettingsHoldAnHttpsFeedAndARealKey) {
  testing::OwnedTable assets({{"/index.html", "<!doctype html>"}, {"/a.js", ""}});
  auto ctx = build_app_context(assets.table());
  ASSERT_TRUE(ctx);
  const Json& updater = updater_settings(*ctx);
  std::vector<std::string> keys;
  // Collecting all keys and comparing the whole list makes an additional setting fail as well as a
  // missing one.
  for (auto it = updater.begin(); it != updater.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  // the filled-in target and processor and "latest.json" are the whole path below the host
  ASSERT_TRUE(endpoint.ends_with("/{{target}}-{{arch}}/latest.json"));
  std::string host_and_path = endpoint.substr(std::string("https://").size());
  EXPECT_EQ(host_and_path.substr(host_and_path.find('/')), "/{{target}}-{{arch}}/latest.json");
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_TRUE(minisign::decode_public_key_setting(updater["pubkey"].get<std::string>()));
}

TEST(AppContext, GrantsComeWithTheContext) {
  testing::OwnedTable assets({{"/index.html", "<!doctype html>"}, {"/a.js", ""}});
  auto ctx = build_app_context(assets.table());
  ASSERT_TRUE(ctx && ctx->authority);
  EXPECT_TRUE(ctx->authority->check("plugin:app|version", {"main", "main", true}));
  // Command and local flag equal the accepted call above, so the refusal comes from the origin's
  // names alone.
  EXPECT_FALSE(ctx->authority->check("plugin:app|version", {"other", "other", true}));
}

TEST(SemVer, ParseAndOrder) {
  // The leading "v" is accepted but not kept, while pre-release and build parts survive the round
  // trip.
  EXPECT_EQ(SemVer::parse("v1.2.3-rc.1+build.5")->to_string(), "1.2.3-rc.1+build.5");
  // In order: empty, too few numbers, too many, a leading zero, a non-number, an empty
  // pre-release, an empty identifier between dots, an empty build part.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3+"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  // Ascending by SemVer precedence: a numeric identifier sorts below a word (alpha.1 before
  // alpha.beta), numbers compare by value (beta.2 before beta.11, though text order would reverse
  // them), and a pre-release sorts before its release.
  const char* ordered[] = {"0.2.9", "0.3.0-alpha", "0.3.0-alpha.1", "0.3.0-alpha.beta", "0.3.0-beta.2",
                           "0.3.0-beta.11", "0.3.0-rc.1", "0.3.0", "0.3.1", "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(compare(*SemVer::parse(ordered[i]), *SemVer::parse(ordered[i + 1])), 0) << ordered[i];
    EXPECT_GT(compare(*SemVer::parse(ordered[i + 1]), *SemVer::parse(ordered[i])), 0) << ordered[i];
  }
  // Build metadata takes no part in ordering, so these two versions compare equal.
  EXPECT_EQ(compare(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b")), 0);
}

}  // namespace
}  // namespace webshell
