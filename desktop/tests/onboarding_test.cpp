/*
 * Covers the record of whether first-run setup is finished: the time and id texts it contains, the
 * test for a filled auth store, and the commands that read, complete and reset it. The record is a
 * JSON file under the app's data directory, and the commands share nothing but the disk. The auth
 * store has the last word on reading: a completed record is turned back while the store is empty,
 * and a missing record starts out completed if the store is filled.
 */
#include "desktop/onboarding.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "test_util.hpp"

namespace crv::desktop {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::write;
namespace fs = std::filesystem;
using namespace std::chrono;

TEST(TimeText, Table) {
  auto at = [](long long s) { return system_clock::time_point(seconds(s)); };
  // A leap day in a century year: 2000 is divisible by 400 and so has a 29 February.
  EXPECT_EQ(format_system_time(at(951827696)), "2000-02-29T12:34:56Z");
  EXPECT_EQ(format_system_time(at(5)), "1970-01-01T00:00:05Z");
  // Times before 1970 have no text form here and give an empty string.
  EXPECT_EQ(format_system_time(at(-1)), "");
  // The opposite case: 2100 is not a leap year, so 1 March is only 59 days after 1 January.
  EXPECT_EQ(format_system_time(at(4107542400)), "2100-03-01T00:00:00Z");
  // Fractions are cut off, not rounded: 1999 ms is still second 1.
  EXPECT_EQ(format_system_time(system_clock::time_point(milliseconds(1999))), "1970-01-01T00:00:01Z");
  // The id is the nanosecond count in hexadecimal, padded to 16 digits: 255 becomes ff behind
  // fourteen zeros.
  EXPECT_EQ(make_install_id(system_clock::time_point(nanoseconds(255))), "install-00000000000000ff");
}

// The store counts as filled if its JSONL file has content or if a .parquet fragment exists. Each
// part of the test leaves just one of the two able to decide the answer.
TEST(AuthStorage, PopulatedRules) {
  TempDir t;
  EXPECT_FALSE(auth_storage_is_populated(t.path()));
  // Spaces, line feeds and carriage returns alone count as empty.
  write(t / "storage/auth/zentha.jsonl", " \n\r\n");
  EXPECT_FALSE(auth_storage_is_populated(t.path()));
  // A name that is only ".parquet" has no extension in std::filesystem terms, and the upper-case
  // ending on the next file does not match either.
  write(t / "storage/fragments/auth/.parquet", "");
  write(t / "storage/fragments/auth/a.PARQUET", "");
  EXPECT_FALSE(auth_storage_is_populated(t.path()));
  // A tab does count as content, so the blank test is narrower than the usual notion of
  // whitespace.
  write(t / "storage/auth/zentha.jsonl", "\t");
  EXPECT_TRUE(auth_storage_is_populated(t.path()));
  // Empties the JSONL file again so that only the fragment can turn the answer. The fragment is
  // empty too: its name is enough.
  write(t / "storage/auth/zentha.jsonl", "");
  write(t / "storage/fragments/auth/x.parquet", "");
  EXPECT_TRUE(auth_storage_is_populated(t.path()));
}

// Follows one record through creation, completion, fallback and reset. The install id must stay
// the same throughout, since it identifies the installation and not the state of its setup.
TEST(InstallState, LifeCycleWithExactBytes) {
  TempDir t;
  auto dirs = AppDirs::fixed(t / "ald", t / "res", std::nullopt);
  fs::path file = t / "ald/install_state.json";

  // No file and an empty auth store: created, not complete.
  auto first = cmd_get_install_state(dirs);
  ASSERT_TRUE(first);
  std::string id = (*first)["install_id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("install-[0-9a-f]{16,}")));
  // Fixes the key order, the two-space indentation and the absence of a final newline.
  EXPECT_EQ(slurp(file), "{\n  \"schema_version\": 1,\n  \"onboarding_complete\": false,\n  \"install_id\": \"" + id +
                             "\",\n  \"completed_at\": null\n}");

  // Complete: written whatever the auth store holds; the id survives.
  ASSERT_TRUE(cmd_complete_onboarding(dirs));
  Json done = Json::parse(slurp(file));
  EXPECT_TRUE(done["onboarding_complete"].get<bool>());
  EXPECT_TRUE(std::regex_match(done["completed_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(done["install_id"], id);

  // Auth store still empty: the next read turns it back and rewrites.
  auto back = cmd_get_install_state(dirs);
  EXPECT_FALSE((*back)["onboarding_complete"].get<bool>());
  EXPECT_EQ((*back)["install_id"], id);
  // The correction is saved as well as returned, so the file and the answer agree.
  EXPECT_FALSE(Json::parse(slurp(file))["onboarding_complete"].get<bool>());

  // With a populated auth store a complete state stays and is not rewritten.
  write(t / "ald/storage/auth/zentha.jsonl", "\t");
  ASSERT_TRUE(cmd_complete_onboarding(dirs));
  std::string bytes = slurp(file);
  ASSERT_TRUE(cmd_get_install_state(dirs));
  EXPECT_EQ(slurp(file), bytes);

  // Reset.
  ASSERT_TRUE(cmd_reset_onboarding(dirs));
  Json reset = Json::parse(slurp(file));
  EXPECT_FALSE(reset["onboarding_complete"].get<bool>());
  // Resetting clears the completion time together with the flag.
  EXPECT_TRUE(reset["completed_at"].is_null());
  EXPECT_EQ(reset["install_id"], id);
}

TEST(InstallState, ForeignOrBrokenFilesAreReplaced) {
  TempDir t;
  auto dirs = AppDirs::fixed(t / "ald", t / "res", std::nullopt);
  fs::path file = t / "ald/install_state.json";
  // In turn: another schema version, a missing onboarding_complete, text that is not JSON, and a
  // repeated key. Each must lead to a fresh record with a new id.
  const char* bad[] = {
      R"({"schema_version": 2, "onboarding_complete": true, "install_id": "install-1", "completed_at": null})",
      R"({"schema_version": 1, "install_id": "install-1"})", "not json",
      R"({"schema_version": 1, "onboarding_complete": false, "install_id": "install-1", "install_id": "x"})"};
  for (const char* text : bad) {
    write(file, text);
    auto s = cmd_get_install_state(dirs);
    ASSERT_TRUE(s);
    EXPECT_NE((*s)["install_id"], "install-1") << text;
  }
  // The array form and a missing completed_at are read as they are.
  write(file, R"([1, false, "install-1", null])");
  // The array gives the fields by position: version, completed flag, id, completion time.
  EXPECT_EQ((*cmd_get_install_state(dirs))["install_id"], "install-1");
  // completed_at may be absent, whereas a missing onboarding_complete above made the record
  // invalid.
  write(file, R"({"schema_version": 1, "onboarding_complete": false, "install_id": "install-2"})");
  EXPECT_EQ((*cmd_get_install_state(dirs))["install_id"], "install-2");
  // A populated auth store makes a new install start out onboarded.
  fs::remove(file);
  write(t / "ald/storage/fragments/auth/u.parquet", "");
  EXPECT_TRUE((*cmd_get_install_state(dirs))["onboarding_complete"].get<bool>());
}

TEST(InstallState, ErrorTexts) {
  AppDirs broken = AppDirs::fixed("x", "y", std::nullopt);
  // Replaces the directory lookup with one that fails, to check that its message is passed on
  // behind a prefix.
  broken.app_local_data = []() -> Result<fs::path> { return fail("no home"); };
  EXPECT_EQ(cmd_get_install_state(broken).error().full(), "app_local_data_dir failed: no home");
  TempDir t;
  fs::create_directories(t / "ald/install_state.json");  // a directory cannot be written as a file
  auto dirs = AppDirs::fixed(t / "ald", t / "res", std::nullopt);
  auto r = cmd_complete_onboarding(dirs);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().full().starts_with("write install_state.json: ")) << r.error().full();
}

}  // namespace
}  // namespace crv::desktop
