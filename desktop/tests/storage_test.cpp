/*
 * Checks how the desktop program reads its env file, seeds and lays out its storage directory, and
 * finds the bundled ontology and helper binaries. Apart from the pure text parsing case, each test
 * builds a throw-away tree in a TempDir, runs the function on it and compares paths or file
 * contents. Tests share no state, but the steps inside one build on each other, since files
 * written for an early check are still there for the later ones.
 */
#include "desktop/storage.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace crv::desktop {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::write;
namespace fs = std::filesystem;

// The parser answers a list, not a map: FOO comes back twice, in file order, so choosing between
// repeated names is left to whoever uses the pairs.
TEST(EnvFile, LineRules) {
  const char* text =
      "# comment\n"
      "  \n"
      "export FOO=1\n"
      "exported=2\n"
      "  KEY  =  spaced value  \n"
      "SQ='single'\n"
      "DQ=\"double\"\n"
      "MIX='mixed\"\n"
      "EMPTY=\n"
      "NOEQUALS\n"
      "=novalue\n"
      "URL=http://x/?a=b#frag\n"
      "Q=\"\n"
      "CR=1\r\n"
      "FOO=again\n";
  // Only "export" followed by a space is a prefix, so "exported" keeps its name. Quotes go only as
  // a matching pair, which is why MIX and the lone mark of Q stay as written. The split is at the
  // first "=", so the URL keeps "?a=b" and its "#frag". A line without "=" or without a name is
  // dropped, but EMPTY stays with an empty value.
  EnvPairs want = {{"FOO", "1"},        {"exported", "2"}, {"KEY", "spaced value"},
                   {"SQ", "single"},    {"DQ", "double"},  {"MIX", "'mixed\""},
                   {"EMPTY", ""},       {"URL", "http://x/?a=b#frag"},
                   {"Q", "\""},         {"CR", "1"},       {"FOO", "again"}};
  EXPECT_EQ(parse_env_file_text(text), want);
}

TEST(EnvFile, OnlyTheFirstExistingCandidateIsRead) {
  TempDir t;
  fs::path ald = t / "ald";
  write(ald / "backend.env", "B=1\n");
  Environment env;
  EXPECT_EQ(load_runtime_env_file_vars(ald, env), (EnvPairs{{"B", "1"}}));

  // Both files exist now, and B is gone from the answer: .env outranks backend.env and the two are
  // not merged.
  write(ald / ".env", "A=1\n");
  EXPECT_EQ(load_runtime_env_file_vars(ald, env), (EnvPairs{{"A", "1"}}));

  // A named file that does not exist falls through; one that exists wins.
  env.set("CORVANE_ENV_FILE", (t / "missing.env").native());
  EXPECT_EQ(load_runtime_env_file_vars(ald, env), (EnvPairs{{"A", "1"}}));
  write(t / "named.env", "N=1\n");
  // The padding checks that the variable's value is trimmed before it is used as a path.
  env.set("CORVANE_ENV_FILE", "  " + (t / "named.env").native() + "  ");
  EXPECT_EQ(load_runtime_env_file_vars(ald, env), (EnvPairs{{"N", "1"}}));

  // An unreadable first file yields nothing, even with later ones readable.
  if (::geteuid() != 0) {
    // The named file still exists and would win, so the variable has to go before .env is the
    // first candidate again.
    env.unset("CORVANE_ENV_FILE");
    // Root reads files whatever their mode, hence the user check around this. backend.env is still
    // readable here, so an empty answer proves that a failed read does not fall through to it.
    fs::permissions(ald / ".env", fs::perms::none);
    EXPECT_TRUE(load_runtime_env_file_vars(ald, env).empty());
  }
}

TEST(Seeding, CopiesWhatItShouldAndKeepsTheRest) {
  TempDir t;
  fs::path src = t / "res/storage", dst = t / "ald/storage";
  write(src / "zentha.jsonl", "top\n");
  write(src / "zentha-extra.jsonl", "extra\n");
  write(src / "README.md", "readme\n");
  write(src / "fragments/default/a.parquet", "frag-v1");
  write(src / "secrets/key", "secret-v1");
  write(src / "config/zentha.jsonl", "cfg-v1\n");
  write(src / "config/other.json", "other-v1");
  write(src / "auth/zentha.jsonl", "auth\n");
  write(src / "ipc/default.arrow", "ipc");
  write(src / "apps/x", "app");
  fs::create_directories(dst);  // the set-up hook makes the root first

  // First run into an empty root: of the top-level files only the two .jsonl ones arrive, and
  // auth, ipc and apps are left out as whole directories.
  seed_storage_from_resources(src, dst);
  EXPECT_EQ(slurp(dst / "zentha.jsonl"), "top\n");
  EXPECT_EQ(slurp(dst / "zentha-extra.jsonl"), "extra\n");
  EXPECT_FALSE(fs::exists(dst / "README.md"));
  EXPECT_FALSE(fs::exists(dst / "auth"));
  EXPECT_FALSE(fs::exists(dst / "ipc"));
  EXPECT_FALSE(fs::exists(dst / "apps"));
  EXPECT_EQ(slurp(dst / "fragments/default/a.parquet"), "frag-v1");
  EXPECT_EQ(slurp(dst / "config/other.json"), "other-v1");

  // Changes in the storage root: forced files come back, others stay.
  write(dst / "fragments/default/a.parquet", "rewritten");
  // This file has no counterpart in the source. Its survival shows that seeding overwrites file by
  // file and does not clear a directory first.
  write(dst / "fragments/default/own.parquet", "mine");
  write(dst / "secrets/key", "changed");
  // The new text is seven bytes, as is "cfg-v1\n", so a comparison by size alone would miss this
  // change.
  write(dst / "config/zentha.jsonl", "changed");
  // Same directory as the forced zentha.jsonl, but this file is only copied when absent, so the
  // user's change must survive.
  write(dst / "config/other.json", "changed");
  seed_storage_from_resources(src, dst);
  EXPECT_EQ(slurp(dst / "fragments/default/a.parquet"), "frag-v1");
  EXPECT_EQ(slurp(dst / "fragments/default/own.parquet"), "mine");
  EXPECT_EQ(slurp(dst / "secrets/key"), "secret-v1");
  EXPECT_EQ(slurp(dst / "config/zentha.jsonl"), "cfg-v1\n");
  EXPECT_EQ(slurp(dst / "config/other.json"), "changed");

  // A second seeding right after copies nothing.
  auto before = fs::last_write_time(dst / "fragments/default/a.parquet");
  seed_storage_from_resources(src, dst);
  // The contents would be equal either way; the modification time is what tells a skipped copy
  // from a repeated one.
  EXPECT_EQ(fs::last_write_time(dst / "fragments/default/a.parquet"), before);
}

// For bundle/ontology/base_ontology.json the grandparent is bundle, which gives bundle/storage.
// Without an ontology the answer is storage right under the resource root. Neither directory is
// created here, so the answer does not promise that the source exists.
TEST(Seeding, SourceIsTheGrandparentOfTheOntology) {
  TempDir t;
  write(t / "res/bundle/ontology/base_ontology.json", "{}");
  EXPECT_EQ(seed_source_for(t / "res"), t / "res/bundle/storage");
  TempDir empty;
  EXPECT_EQ(seed_source_for(empty.path()), empty.path() / "storage");
}

TEST(FindFile, DepthLimitAndDirectoriesOfTheSameName) {
  TempDir t;
  write(t / "1/2/3/target", "x");
  // The file itself counts as a level: three directories plus the file make depth 4, so a limit of
  // 3 stops just short.
  EXPECT_FALSE(find_file_recursively(t.path(), "target", 3));
  EXPECT_EQ(*find_file_recursively(t.path(), "target", 4), t / "1/2/3/target");
  TempDir d;
  fs::create_directories(d / "target/inner");
  // The only entry called target is a directory, and that is not a match.
  EXPECT_FALSE(find_file_recursively(d.path(), "target", 10));
}

TEST(Ontology, ChoiceFromTheConfigurationLog) {
  TempDir t;
  fs::path def = t / "ontology/base_ontology.json";
  write(def, "{}");
  write(t / "ontology/custom.json", "{}");
  // A log line is a key, a space and a JSON value. The spaces around the file name check that it
  // is trimmed.
  const std::string names_custom = "world {\"world_model\": {\"ontology_file\": \" custom.json \"}}";
  // The named file is looked for beside the default ontology, and the default is used when it is
  // not there. A line with broken JSON or a blank file name does not undo the choice of
  // custom.json.
  struct Case {
    std::string log;
    fs::path want;
  } cases[] = {
      {names_custom + "\n", t / "ontology/custom.json"},  // a log ending in a line feed
      {names_custom, t / "ontology/custom.json"},
      {names_custom + "\n\nother {}\n", def},  // an empty line makes the default win
      {"world {\"world_model\": {\"ontology_file\": \"missing.json\"}}\n", def},
      {names_custom + "\nbad {not json\n", t / "ontology/custom.json"},
      {names_custom + "\nlater {\"world_model\": {\"ontology_file\": \"  \"}}\n", t / "ontology/custom.json"},
      {"", def},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_ontology(def, c.log), c.want) << c.log;
}

TEST(Ontology, ResolvedFromResourcesAndStorage) {
  TempDir t;
  write(t / "res/o/base_ontology.json", "{}");
  write(t / "res/o/custom.json", "{}");
  auto dirs = AppDirs::fixed(t / "ald", t / "res", t / "exe/corvane-os");
  EXPECT_EQ(*resolve_bundled_ontology_path(dirs), t / "res/o/base_ontology.json");
  // The same dirs object gives a new answer after this write, so the configuration log is read at
  // each call and not when AppDirs is built.
  write(t / "ald/storage/config/zentha.jsonl", "w {\"world_model\":{\"ontology_file\":\"custom.json\"}}\n");
  EXPECT_EQ(*resolve_bundled_ontology_path(dirs), t / "res/o/custom.json");
  // The log still names custom.json, but without a base ontology in the resources there is nothing
  // to resolve it against.
  auto none = AppDirs::fixed(t / "ald", t / "nowhere", std::nullopt);
  EXPECT_FALSE(resolve_bundled_ontology_path(none));
}

TEST(StorageLayout, EnsureMakesTheStandardDirectories) {
  TempDir t;
  auto sp = StoragePaths::ensure(t / "ald");
  ASSERT_TRUE(sp);
  EXPECT_EQ(sp->store_file, t / "ald/storage/zentha.jsonl");
  for (const char* d : {"auth", "api", "config", "artifact", "sessions", "ipc", "fragments/default",
                        "fragments/auth", "fragments/api", "fragments/config"})
    EXPECT_TRUE(fs::is_directory(t / "ald/storage" / d)) << d;
  // The layout only names the store file; creating it is left to others.
  EXPECT_FALSE(fs::exists(sp->store_file));
  write(t / "file", "x");
  // A regular file stands where the root should be, so no directory can be made below it.
  auto bad = StoragePaths::ensure(t / "file");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().full().starts_with("create storage dir: ")) << bad.error().full();
}

TEST(BundledFiles, DaemonInfoAnswersExistsOnlyForRegularFiles) {
  TempDir t;
  auto dirs = AppDirs::fixed(t / "ald", t / "res", t / "exe/corvane-os");
  Json info = bundled_corvaned_info(dirs);
  // Comparing the dumped text also fixes the key order, path before exists. The path is reported
  // even while nothing is there.
  EXPECT_EQ(info.dump(), "{\"path\":\"" + (t / "exe/corvaned").native() + "\",\"exists\":false}");
  fs::create_directories(t / "exe/corvaned");
  EXPECT_FALSE(bundled_corvaned_info(dirs)["exists"].get<bool>());
  // The directory must go first, or the write below could not open a file of that name.
  fs::remove(t / "exe/corvaned");
  write(t / "exe/corvaned", "bin");
  EXPECT_TRUE(bundled_corvaned_info(dirs)["exists"].get<bool>());
  // Without a known executable there is no directory to look in, so path is null but the key
  // stays.
  EXPECT_EQ(bundled_corvaned_info(AppDirs::fixed("a", "b", std::nullopt)).dump(), R"({"path":null,"exists":false})");
  // Unlike the daemon's record, this answers nothing at all until the file exists.
  EXPECT_FALSE(bundled_backend_path(dirs));
  write(t / "exe/backend", "bin");
  EXPECT_EQ(*bundled_backend_path(dirs), t / "exe/backend");
}

}  // namespace
}  // namespace crv::desktop
