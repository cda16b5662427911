/*
 * Checks the commands that list the files of an artifact store and pass single files to the
 * desktop. The Vault fixture points ZENTHA_PATH into a temporary directory, the tests fill the
 * store below it, and the commands find it through that variable alone. RecordingTools takes the
 * place of the real desktop, so a test can see which paths got through. Much of the input is meant
 * to be refused, and the exact error texts are compared.
 */
#include "desktop/vault.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace crv::desktop::vault {
namespace {

using crv::desktop::testing::TempDir;
using crv::desktop::testing::write;
namespace fs = std::filesystem;

std::vector<std::string> names(const Json& items, const char* key = "stored_name") {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i[key].get<std::string>());
  return out;
}

// Keeps each path it is given and reports success, so an error from a command using it comes from
// the command's own checks.
class RecordingTools final : public DesktopTools {
 public:
  std::vector<fs::path> revealed, copied;
  Status reveal(const fs::path& p) override {
    revealed.push_back(p);
    return {};
  }
  tl::expected<void, ClipboardFailure> copy_file_to_clipboard(const fs::path& p) override {
    copied.push_back(p);
    return {};
  }
};

// The store root follows from the directory part of ZENTHA_PATH: storage/zentha.jsonl leads to
// storage/artifact/default. The store file itself need not exist for listing.
struct Vault : ::testing::Test {
  TempDir t;
  Environment env;
  fs::path root() const { return t / "storage/artifact/default"; }
  void SetUp() override { env.set("ZENTHA_PATH", (t / "storage/zentha.jsonl").native()); }
};

TEST(Mime, Table) {
  // Only the part after the last dot counts, in either case, so archive.tar.gz is looked up as gz
  // and finds nothing. A name without a dot is looked up whole, which is why "md" matches and
  // "Makefile" does not. A null mime means no answer is expected.
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {{"REPORT.PDF", "application/pdf"}, {"a.md", "text/markdown"}, {"md", "text/markdown"},
               {"archive.tar.gz", nullptr},        {"Makefile", nullptr},      {"x.", nullptr},
               {"p.JPEG", "image/jpeg"},           {"s.xlsx", "application/vnd.ms-excel"},
               {"d.docx", "application/msword"},   {"page.htm", "text/html"},  {"i.svg", "image/svg+xml"}};
  for (const auto& c : cases) {
    auto m = mime_for_name(c.name);
    if (c.mime) {
      EXPECT_EQ(m.value_or("none"), c.mime) << c.name;
    } else {
      EXPECT_FALSE(m) << c.name;
    }
  }
}

TEST_F(Vault, ListingOrderAndItemShape) {
  write(root() / "B.txt", "bb");
  write(root() / "a.txt", "a");
  fs::create_directories(root() / "c");
  write(root() / ".hidden", "x");
  write(root() / "\xC3\x89t\xC3\xA9.md", "e");
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // escape before it.
  write(root() / "\xC3\xA9" "a.md", "e");
  fs::create_symlink(root() / "a.txt", root() / "link.txt");
  // A blank store id stands for "default".
  auto r = cmd_list_items(env, "  ", "");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["prefix"], "");
  // Directories come first, then names without regard to case, accented letters included: by plain
  // bytes B.txt would precede a.txt and the capital accented name the small one. The hidden file
  // and the link are left out.
  EXPECT_EQ(names((*r)["items"]),
            (std::vector<std::string>{"c", "a.txt", "B.txt", "\xC3\xA9" "a.md", "\xC3\x89t\xC3\xA9.md"}));
  const Json& dir = (*r)["items"][0];
  EXPECT_EQ(dir.dump(), R"({"name":"c","stored_name":"c","kind":"dir","size":null,"mime":null,"modified_at":null})");
  const Json& file = (*r)["items"][2];
  EXPECT_EQ(file["kind"], "file");
  EXPECT_EQ(file["size"], 2);
  EXPECT_EQ(file["mime"], "text/plain");
  // The value depends on when the test runs, so only its length is fixed.
  EXPECT_EQ(file["modified_at"].get<std::string>().size(), 20u);
  EXPECT_EQ(r->begin().key(), "ok");
}

TEST_F(Vault, PrefixNormalisationAndRefusals) {
  write(root() / "reports/2024/q1.csv", "x");
  write(t / "storage/artifact/other/secret.txt", "s");
  // The leading slash goes, the backslash becomes a slash and one trailing slash remains. Stored
  // names stay relative to the store root and not to the prefix.
  auto r = cmd_list_items(env, "default", "/reports\\2024/");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["prefix"], "reports/2024/");
  EXPECT_EQ(names((*r)["items"]), std::vector<std::string>{"reports/2024/q1.csv"});
  EXPECT_EQ(cmd_list_items(env, "default", "../other").error().full(), "Not found");
  EXPECT_EQ(cmd_list_items(env, "default", "../nothing").error().full(), "Prefix not found");
  EXPECT_EQ(cmd_list_items(env, "default", "missing").error().full(), "Prefix not found");
  // The link's own path lies inside the store but its target is a sibling, so the refusal shows
  // that links are resolved before the location is judged.
  fs::create_directory_symlink(t / "storage/artifact/other", root() / "escape");
  EXPECT_EQ(cmd_list_items(env, "default", "escape").error().full(), "Not found");
}

TEST_F(Vault, StoreIdsAreOnePlainComponent) {
  for (const char* bad : {"/", "..", ".", "../..", "a/b", "a\\b", "x\ny"}) {
    auto r = cmd_list_all(env, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().full(), "Invalid store id");
  }
  // This path can only resolve once storage/artifact exists, so it shows that the refused ids
  // created nothing.
  EXPECT_FALSE(fs::exists(t / "storage/artifact/.."));
  // An accepted id is trimmed, and its directory is made on first use.
  EXPECT_TRUE(cmd_list_all(env, " mystore "));
  EXPECT_TRUE(fs::is_directory(t / "storage/artifact/mystore"));
}

TEST_F(Vault, ListAllWalksDepthFirstWithoutHiddenOrLinks) {
  write(root() / "d1/x.txt", "x");
  write(root() / "d1/.secret/y.txt", "y");
  write(root() / "top.md", "t");
  // The link leads back to a directory above the store; a walk that followed it would keep coming
  // round to itself.
  fs::create_directory_symlink(t / "storage", root() / "loop");
  auto r = cmd_list_all(env, "default");
  ASSERT_TRUE(r);
  auto got = names(*r);
  // Sorting takes the order of the walk out of the comparison; only the set of names matters here.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"d1", "d1/x.txt", "top.md"}));
}

TEST_F(Vault, SingleEntriesStayInsideTheStore) {
  write(root() / "doc \"q\".pdf", "x");
  write(t / "storage/zentha.jsonl", "store");
  fs::create_symlink(t / "storage/zentha.jsonl", root() / "out-link");
  RecordingTools tools;
  ASSERT_TRUE(cmd_copy_to_clipboard(env, tools, "doc \"q\".pdf", "default"));
  // The tool receives the canonical path, which can differ from the joined one when the temporary
  // directory is itself reached through a link.
  EXPECT_EQ(tools.copied.back(), fs::canonical(root() / "doc \"q\".pdf"));
  struct Case {
    const char* stored;
    const char* error;
  } cases[] = {{"   ", "stored_name is required"},
               {"../../zentha.jsonl", "Artifact file not found on disk"},
               {"/etc/passwd", "Artifact file not found on disk"},
               {"out-link", "Artifact file not found on disk"},
               {" doc \"q\".pdf", "Artifact file not found on disk"},
               {"missing.txt", "Artifact file not found on disk"}};
  // An all-blank name counts as missing, but other names are not trimmed: with a leading space the
  // existing PDF is not found. Paths that leave the store, directly or through out-link, get the
  // same message as a missing file.
  for (const auto& c : cases) {
    EXPECT_EQ(cmd_show_in_folder(env, tools, c.stored, "default").error().full(), c.error) << c.stored;
    EXPECT_EQ(cmd_copy_to_clipboard(env, tools, c.stored, "default").error().full(), c.error) << c.stored;
  }
  // The single copy is the successful one made before the loop, so no refused name reached the
  // tools.
  EXPECT_EQ(tools.revealed.size(), 0u);
  EXPECT_EQ(tools.copied.size(), 1u);
}

TEST(VaultEnv, MissingStoreFile) {
  Environment env;
  EXPECT_EQ(cmd_list_all(env, "default").error().full(), "Invalid ZENTHA_PATH");
  RecordingTools tools;
  EXPECT_EQ(cmd_show_in_folder(env, tools, "a", "default").error().full(), "Invalid ZENTHA_PATH; no parent directory");
  // For listing, an empty value is refused with the same text as an unset variable.
  env.set("ZENTHA_PATH", "");
  EXPECT_EQ(cmd_list_items(env, "default", "").error().full(), "Invalid ZENTHA_PATH");
}

}  // namespace
}  // namespace crv::desktop::vault
