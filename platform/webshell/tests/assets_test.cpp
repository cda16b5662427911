/*
 * Checks how a request path becomes an asset key, a body and a content type, and whether the
 * generated tables agree with the directories they came from. Small hand-made tables cover the
 * fallback chain and its failures. Both generated tables go through one helper that walks the
 * directory on disk, serves each file by its key and compares the result with the file's own
 * bytes. Script digests and the brotli functions, which the served tables depend on, have tests of
 * their own.
 */
#include "webshell/assets.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "corvane_embedded_assets.hpp"
#include "smoke_page_assets.hpp"
#include "test_support.hpp"
#include "webshell/brotli.hpp"

namespace webshell {
namespace {

const std::string kIndex = "<!doctype html><html><body>entry</body></html>";
const std::string kDocs = "<!doctype html><p>docs</p>";
const std::string kGuide = "<!doctype html><p>guide</p>";
const std::string kScript = "export const x = 1;\n";

// Covers each step of the lookup: a page reached by adding ".html", a folder with its own index, a
// plain file, and a key with a space that a request has to write as %20.
testing::OwnedTable make_table() {
  return testing::OwnedTable({{"/index.html", kIndex},
                              {"/docs.html", kDocs},
                              {"/guide/index.html", kGuide},
                              {"/assets/app-Ab12.js", kScript},
                              {"/a b.txt", "space"}});
}

TEST(AssetFallback, ChainEndsAtTheEntryDocument) {
  auto owned = make_table();
  // A path is tried as it stands, then with ".html", then with "/index.html": "/guide" has no
  // "/guide.html" and so lands on "/guide/index.html". Query and fragment are cut off first.
  // Whatever matches nothing, even a missing script or the malformed escape "%zz", ends at the
  // entry document instead of an error.
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/docs", "/docs.html"},
      {"docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/assets/app-Ab12.js", "/assets/app-Ab12.js"},
      {"/assets/app-Ab12.js?v=3#top", "/assets/app-Ab12.js"},
      {"/a%20b.txt", "/a b.txt"},
      {"/no/such/thing", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/%zz", "/index.html"},
      {"/../index.html", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_asset_key(owned.table(), c.path), c.key) << c.path;
}

TEST(AssetServe, RootAndIndexAnswerTheSameBytes) {
  auto owned = make_table();
  auto root = serve_asset(owned.table(), "/");
  auto index = serve_asset(owned.table(), "/index.html");
  // No such asset exists, so a route known to the page itself still loads the entry document.
  auto unknown = serve_asset(owned.table(), "/settings/profile");
  ASSERT_TRUE(root && index && unknown);
  EXPECT_EQ(root->body, kIndex);
  EXPECT_EQ(index->body, kIndex);
  EXPECT_EQ(unknown->body, kIndex);
  EXPECT_EQ(root->content_type, "text/html");
}

TEST(AssetServe, BrokenEntryIsAnErrorAndMissingEntryDocumentToo) {
  // This entry goes into the table as raw bytes, so serve_asset finds the key but fails when it
  // unpacks the body.
  const AssetEntry entries[] = {{"/index.html", "definitely not brotli"}};
  EmbeddedAssetTable broken(entries, {});
  auto r = serve_asset(broken, "/");
  ASSERT_FALSE(r);
  // The outermost message names the asset being unpacked.
  EXPECT_EQ(r.error().outermost(), "decompress /index.html");

  const AssetEntry no_index[] = {{"/a.js", "x"}};
  EmbeddedAssetTable empty(no_index, {});
  // With no "/index.html" the fallback chain has nothing to end at, so the result is an error.
  EXPECT_FALSE(serve_asset(empty, "/nothing"));
}

TEST(ContentType, SignatureFirstThenExtension) {
  using namespace std::string_literals;
  // Leading bytes win over the name: wasm magic under ".bin" is still wasm, and HTML after blanks
  // in a ".txt" is still HTML. The exception is ".svg", which stays an SVG type even with an HTML
  // doctype inside. Names and bytes that match nothing, including ".json", become
  // application/octet-stream. The s suffix on the binary samples keeps their zero bytes; a plain
  // literal starting with \0 would turn into an empty string.
  struct Case {
    const char* key;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"/assets/core-X.wasm", "\0asm\x01\0\0\0"s, "application/wasm"},
      {"/assets/core-X.bin", "\0asm\x01\0\0\0"s, "application/wasm"},
      {"/assets/KaTeX_Main-Regular.woff", "wOFF\0\x01"s, "application/font-woff"},
      {"/assets/KaTeX_Main-Regular.woff2", "wOF2\0\x01"s, "application/font-woff"},
      {"/assets/KaTeX_Main-Regular.ttf", "\0\x01\0\0\0\x0f"s, "application/font-sfnt"},
      {"/index.html", "<!DOCTYPE html><html>", "text/html"},
      {"/page.html", "just text", "text/html"},
      {"/assets/x.txt", "  <html lang=en>", "text/html"},
      {"/assets/index-C9.js", "import x from './y.js'", "text/javascript"},
      {"/assets/pdf.worker.min-q.mjs", "export {}", "text/javascript"},
      {"/assets/index-D.css", ".a{color:red}", "text/css"},
      {"/favicon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"/odd.svg", "<!doctype html>", "image/svg+xml"},
      {"/assets/brief_case-D7.customization", "{\"metadata\":{}}", "application/octet-stream"},
      {"/assets/data.json", "{}", "application/octet-stream"},
      {"/logo.png", "\x89PNG\r\n\x1a\n...", "image/png"},
      {"/empty", "", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key, c.bytes), c.type) << c.key;
}

TEST(ScriptDigest, IsBase64Sha256InCspForm) {
  // sha256("abc"), base64
  EXPECT_EQ(script_digest("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters with padding; with the
  // 8-character prefix and the closing quote that makes 53.
  EXPECT_EQ(script_digest("").size(), std::string("'sha256-").size() + 44 + 1);
}

TEST(Brotli, RoundTripAndTruncation) {
  std::string plain(100000, 'a');
  // Every seventh byte gets a changing letter (index 7 becomes 'h'), so the input is compressible
  // without being one single run.
  for (std::size_t i = 0; i < plain.size(); i += 7) plain[i] = char('a' + i % 26);
  auto packed = brotli_compress(plain, 9);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), plain.size());
  EXPECT_EQ(*brotli_decompress(*packed), plain);
  // Half a stream must be reported as an error, not returned as a shortened body.
  auto truncated = brotli_decompress(packed->substr(0, packed->size() / 2));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().full(), "brotli: truncated stream");
  // A byte left over after a complete stream is refused too.
  EXPECT_FALSE(brotli_decompress(*packed + "x"));
}

// A generated table serves every file of its directory byte for byte, with one
// digest per script.
void expect_table_matches_directory(const EmbeddedAssetTable& table, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // These counts are compared with the table at the end, which exposes entries that have no file
  // behind them; the loop alone would miss those.
  std::size_t files = 0, scripts = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream plain;
    plain << in.rdbuf();
    // generic_string writes forward slashes on every platform, so a file assets/a.js below dir
    // becomes "/assets/a.js".
    std::string key = "/" + fs::relative(e.path(), dir).generic_string();
    auto served = serve_asset(table, key);
    ASSERT_TRUE(served) << key;
    // Needed because a file missing from the table would still be served successfully, as
    // "/index.html" through the fallback.
    EXPECT_EQ(served->key, key);
    EXPECT_EQ(served->body, plain.str()) << key;
    if (key.ends_with(".js") || key.ends_with(".mjs")) {
      ++scripts;
      EXPECT_EQ(served->content_type, "text/javascript") << key;
      auto hashes = table.script_hashes();
      // The digest is taken from the file on disk, so a table whose hashes were made from other
      // bytes fails here.
      EXPECT_NE(std::find(hashes.begin(), hashes.end(), script_digest(plain.str())), hashes.end()) << key;
    }
    if (key.ends_with(".wasm")) {
      EXPECT_EQ(served->content_type, "application/wasm") << key;
    }
    if (key.ends_with(".svg")) {
      EXPECT_EQ(served->content_type, "image/svg+xml") << key;
    }
    if (key.ends_with(".css")) {
      EXPECT_EQ(served->content_type, "text/css") << key;
    }
    if (key.ends_with(".woff") || key.ends_with(".woff2")) {
      EXPECT_EQ(served->content_type, "application/font-woff") << key;
    }
  }
  EXPECT_EQ(table.size(), files);
  // Counts script files, so two scripts with equal contents still need two hashes.
  EXPECT_EQ(table.script_hashes().size(), scripts);
  EXPECT_EQ(serve_asset(table, "/")->body, serve_asset(table, "/index.html")->body);
}

TEST(GeneratedTable, SmokePageIsServedByteForByte) {
  expect_table_matches_directory(smoke_page_assets(), WEBSHELL_SMOKE_PAGE_DIR);
}

// The program's table: the interface build when there is one, else the placeholder page.
TEST(GeneratedTable, InterfaceBuildIsServedByteForByte) {
  std::filesystem::path dist = WEBSHELL_UI_DIST_DIR;
  // This choice is made when the test runs, so it has to name the same directory that the linked
  // table was generated from.
  if (!std::filesystem::is_regular_file(dist / "index.html")) dist = WEBSHELL_PLACEHOLDER_DIR;
  expect_table_matches_directory(corvane_embedded_assets(), dist);
}

}  // namespace
}  // namespace webshell
