/*
 * Checks the address rules for pages and new windows, and how downloaded files are named and put
 * in place. The address and name functions are driven by tables of inputs and expected results.
 * The placing tests work on real files in a temporary directory made before each test and removed
 * after it: a download starts under a ".part-" name and ends under the wanted name or, if that is
 * taken, the next free numbered one.
 */
#include "webshell/navigation.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace webshell {
namespace {

namespace fs = std::filesystem;

TEST(Navigation, AppUrlsAreTheOriginAndItsPathsOnly) {
  const std::string origin = "corvane://localhost";
  for (const char* yes : {"corvane://localhost", "corvane://localhost/", "corvane://localhost/a/b?x#y",
                          "corvane://localhost?x", "corvane://localhost#top"})
    EXPECT_TRUE(is_app_url(yes, origin)) << yes;
  // The first entry begins with the whole origin string, so a plain prefix test would let it
  // through. What follows the origin decides: the accepted entries end there or go on with '/',
  // '?' or '#', while '.' and ':' lead to another host or port.
  for (const char* no : {"corvane://localhost.evil.example/", "corvane://localhost:8080/", "corvane://other/",
                         "http://localhost/", "https://corvane://localhost/", "", "about:blank"})
    EXPECT_FALSE(is_app_url(no, origin)) << no;
}

TEST(Navigation, UrlSchemeNeedsAnAbsoluteAddress) {
  // The scheme comes back in lower case, so callers can compare it without folding case
  // themselves.
  EXPECT_EQ(url_scheme("HTTPS://example.com"), "https");
  EXPECT_EQ(url_scheme("mailto:a@b.c"), "mailto");
  EXPECT_EQ(url_scheme("web+x.y-z:rest"), "web+x.y-z");
  for (const char* bad : {"", "example.com", "/path", "://x", "1http://x", "http:", "ht tp://x", "http://a b",
                          "http://a\nb", "just words"})
    EXPECT_FALSE(url_scheme(bad)) << bad;
}

TEST(Navigation, NewWindowAddressesGoThroughTheOpenerScope) {
  // The four patterns name the schemes that may leave the app. The refused addresses below match
  // none of them, the app's own corvane: address included.
  GrantScope scope{{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
                    Json{{"url", "https://*"}}},
                   {}};
  for (const char* ok : {"https://example.com/a?b", "http://127.0.0.1:9/x", "mailto:someone@example.com",
                         "tel:+4912345", "HTTPS://EXAMPLE.COM/"})
    EXPECT_TRUE(check_new_window_address(&scope, ok)) << ok;
  for (const char* refused : {"file:///etc/passwd", "ftp://example.com/f", "javascript:alert(1)",
                              "data:text/html,<b>x</b>", "corvane://localhost/other", "not a url", ""}) {
    auto r = check_new_window_address(&scope, refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().full(), std::string("Not allowed to open url ") + refused);
  }
  // A null scope grants nothing: the same kind of address that passed above is refused without
  // one.
  EXPECT_FALSE(check_new_window_address(nullptr, "https://example.com/"));
}

TEST(Downloads, SuggestedNamesBecomeOnePlainFileName) {
  struct Case {
    std::string suggested, expected;
  };
  // Both kinds of slash split the path and the last part is kept, so "dir/.." becomes ".." and
  // then "download", the name used when nothing usable is left. Control bytes are dropped, not
  // replaced. Trailing dots go, but a leading dot stays.
  const Case cases[] = {
      {"creds.json", "creds.json"},
      {"../../evil.json", "evil.json"},
      {"a/b.json", "b.json"},
      {"a\\b.json", "b.json"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"///", "download"},
      {"dir/..", "download"},
      {"bad\x01\x1f\x7fname.txt", "badname.txt"},
      {"\n\t", "download"},
      {"  spaced.txt  ", "spaced.txt"},
      {"trailing...", "trailing"},
      {".hidden", ".hidden"},
      {"Überblick – März.pdf", "Überblick – März.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;

  std::string long_name = std::string(300, 'x') + ".json";
  std::string cut = safe_download_name(long_name);
  EXPECT_LE(cut.size(), 200u);
  // The 305 bytes are shortened inside the stem, so the extension survives the cut.
  EXPECT_TRUE(cut.ends_with("x.json")) << cut;
  // A multi-byte character is never split.
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "ä";
  std::string cut_utf8 = safe_download_name(umlauts);
  EXPECT_LE(cut_utf8.size(), 200u);
  // Each "ä" takes two bytes in UTF-8, 300 in all, so an odd length would mean half a character at
  // the end.
  EXPECT_EQ(cut_utf8.size() % 2, 0u);
}

TEST(Downloads, NumberedNamesKeepTheExtension) {
  // Number 0 gives the name unchanged, so a caller can count up from 0 and try the plain name
  // first.
  EXPECT_EQ(numbered_download_name("creds.json", 0), "creds.json");
  EXPECT_EQ(numbered_download_name("creds.json", 1), "creds (1).json");
  EXPECT_EQ(numbered_download_name("name", 2), "name (2)");
  // A dot in first place does not start an extension, so the number goes to the end.
  EXPECT_EQ(numbered_download_name(".hidden", 1), ".hidden (1)");
  EXPECT_EQ(numbered_download_name("a.tar.gz", 3), "a.tar (3).gz");
}

class DownloadDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("webshell-downloads-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The rising counter gives each call its own file. The unnamed stream closes at the end of its
  // statement, so the bytes are on disk before the path is returned.
  fs::path temp_with(const std::string& bytes) {
    fs::path p = dir_ / (".part-" + std::to_string(next_++));
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  int next_ = 0;
};

TEST_F(DownloadDir, TakenNamesAreNeverOverwritten) {
  auto first = place_download(temp_with("one"), dir_, "creds.json");
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(*first, dir_ / "creds.json");
  auto second = place_download(temp_with("two"), dir_, "creds.json");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, dir_ / "creds (1).json");
  // "creds (2).json" is taken by something else already: the next free number.
  std::ofstream(dir_ / "creds (2).json") << "foreign";
  // The plain name, (1) and (2) are all taken, so (3) is the first free one. The foreign file
  // shows that the directory decides, not a count of earlier downloads.
  auto third = place_download(temp_with("three"), dir_, "creds.json");
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, dir_ / "creds (3).json");
  EXPECT_EQ(read(dir_ / "creds.json"), "one");
  EXPECT_EQ(read(dir_ / "creds (1).json"), "two");
  EXPECT_EQ(read(dir_ / "creds (2).json"), "foreign");
  EXPECT_EQ(read(dir_ / "creds (3).json"), "three");

  auto plain = place_download(temp_with("a"), dir_, "notes");
  auto plain2 = place_download(temp_with("b"), dir_, "notes");
  ASSERT_TRUE(plain && plain2);
  EXPECT_EQ(*plain2, dir_ / "notes (1)");
  // Nothing is left under a temporary name.
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_FALSE(e.path().filename().string().starts_with(".part-"));
}

TEST_F(DownloadDir, MissingTemporaryFileFailsWithoutAFinalFile) {
  // A failed placing must not leave an empty "x.json" behind, which would take the name from the
  // next attempt.
  auto r = place_download(dir_ / "never-written", dir_, "x.json");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir_ / "x.json"));
}

}  // namespace
}  // namespace webshell
