/*
 * Covers the connection settings file: cleaning the remote address, validating a change, reading
 * strictly and replacing the file without losing the old one. Most tests go through the get and
 * set commands on a temporary directory and then compare the file or the returned JSON. The set
 * command reads the stored file first, merges in the sections it was given, validates the chosen
 * mode and then saves, so a failure at any step leaves the stored file as it was.
 */
#include "desktop/connection/config.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace crv::desktop::connection {
namespace {

using crv::desktop::testing::slurp;
using crv::desktop::testing::TempDir;
using crv::desktop::testing::write;
namespace fs = std::filesystem;

TEST(RemoteUrl, Normalisation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"  https://h.example/api/  ", "https://h.example"},
               {"https://h/api/api", "https://h/api"},
               {"https://h///", "https://h"},
               {"/api", ""},
               {"https://h/API", "https://h/API"},
               {"https://h/api//", "https://h"},
               {"https://h/x/api/", "https://h/x"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(normalize_remote_url(c.in), c.out) << c.in;
}

// The exact bytes on disk: two-space indent, fixed field order and no newline at the end.
const char* kDefaultFile =
    "{\n  \"mode\": \"local\",\n  \"headless\": {\n    \"bind\": \"0.0.0.0\",\n    \"port\": 9370\n  },\n"
    "  \"remote\": {\n    \"url\": \"\"\n  }\n}";

// Each test gets its own directory and so starts with no settings file. `t` must stay declared
// before `dirs`, whose initialiser uses it.
struct Fixture : ::testing::Test {
  TempDir t;
  AppDirs dirs = AppDirs::fixed(t / "ald", t / "res", std::nullopt);
  fs::path file() const { return t / "ald/connection.json"; }
};

using ConnectionCommands = Fixture;

TEST_F(ConnectionCommands, FirstSetWritesDefaultsWithExactBytes) {
  // With no file stored, the get command succeeds with null rather than failing or returning
  // defaults.
  EXPECT_TRUE(cmd_get_connection_config(dirs)->is_null());
  auto r = cmd_set_connection_config(dirs, "local", std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"mode":"local","headless":{"bind":"0.0.0.0","port":9370},"remote":{"url":""}})");
  EXPECT_EQ(slurp(file()), kDefaultFile);
  EXPECT_EQ(*cmd_get_connection_config(dirs), *r);
  EXPECT_FALSE(fs::exists(t / "ald/connection.json.tmp"));
}

TEST_F(ConnectionCommands, SetTable) {
  // Mode names must match exactly, without trimming or case folding. The address "/api" normalises
  // to nothing and so counts as missing. With both a blank bind and port 0, the bind error is the
  // one reported.
  struct Case {
    const char* mode;
    std::optional<HeadlessConfig> headless;
    std::optional<RemoteConfig> remote;
    const char* error;  // nullptr: success
  } cases[] = {
      {"Local", {}, {}, "unknown mode: Local"},
      {" local", {}, {}, "unknown mode:  local"},
      {"", {}, {}, "unknown mode: "},
      {"remote", {}, RemoteConfig{"/api"}, "remote.url is required"},
      {"remote", {}, {}, "remote.url is required"},
      {"headless", HeadlessConfig{"   ", 9370}, {}, "headless.bind is required"},
      {"headless", HeadlessConfig{"0.0.0.0", 0}, {}, "headless.port must be non-zero"},
      {"headless", HeadlessConfig{" ", 0}, {}, "headless.bind is required"},
      {"headless", HeadlessConfig{"localhost", 9370}, {}, "headless.bind must be an IP address"},
  };
  for (const auto& c : cases) {
    auto r = cmd_set_connection_config(dirs, c.mode, c.headless, c.remote);
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error().full(), c.error);
    // All cases share one directory, so a file written by one of them would also fail the cases
    // after it.
    EXPECT_FALSE(fs::exists(file())) << "nothing is written after a failed validation";
  }
}

TEST_F(ConnectionCommands, SectionsAreKeptAcrossModes) {
  ASSERT_TRUE(cmd_set_connection_config(dirs, "headless", HeadlessConfig{" ::1 ", 8123}, std::nullopt));
  ASSERT_TRUE(cmd_set_connection_config(dirs, "remote", std::nullopt, RemoteConfig{" https://d.example/api/ "}));
  auto r = cmd_set_connection_config(dirs, "local", std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  // The bind address is trimmed only for validation and stored as given, blanks included, while
  // the remote address is stored in its normalised form.
  EXPECT_EQ(r->dump(), R"({"mode":"local","headless":{"bind":" ::1 ","port":8123},"remote":{"url":"https://d.example"}})");
  // Only the chosen mode's section is validated.
  write(file(), R"({"mode":"local","headless":{"bind":"","port":0},"remote":{"url":""}})");
  EXPECT_TRUE(cmd_set_connection_config(dirs, "local", std::nullopt, std::nullopt));
  // A stored url is not normalised again when it stays.
  write(file(), R"({"mode":"local","headless":{"bind":"0.0.0.0","port":1},"remote":{"url":"https://x/api/"}})");
  auto kept = cmd_set_connection_config(dirs, "remote", std::nullopt, std::nullopt);
  EXPECT_EQ((*kept)["remote"]["url"], "https://x/api/");
}

TEST_F(ConnectionCommands, ReadingRules) {
  // Objects may list their fields in any order and carry unknown ones, and an array supplies the
  // fields by position. Missing or duplicate fields, a port above 65535 and text after the closing
  // brace are all refused.
  struct Case {
    const char* text;
    const char* error_prefix;  // nullptr: reads
  } cases[] = {
      {R"({"remote":{"url":"u"},"headless":{"port":1,"bind":"b"},"mode":"remote","extra":1})", nullptr},
      {R"(["headless", ["b", 2], ["u"]])", nullptr},
      {"  {\"mode\":\"local\",\"headless\":{\"bind\":\"b\",\"port\":1},\"remote\":{\"url\":\"\"}}\n\n", nullptr},
      {R"({"mode":"local","headless":{"bind":"b","port":1}})", "parse connection.json: missing field `remote`"},
      {R"({"mode":"Local","headless":{"bind":"b","port":1},"remote":{"url":""}})",
       "parse connection.json: unknown variant `Local`"},
      {R"({"mode":"local","headless":{"bind":"b","port":70000},"remote":{"url":""}})", "parse connection.json: "},
      {R"({"mode":"local","mode":"local","headless":{"bind":"b","port":1},"remote":{"url":""}})",
       "parse connection.json: duplicate field `mode`"},
      {R"(["local", ["b"], [""]])", "parse connection.json: invalid length 1"},
      {R"({"mode":"local","headless":{"bind":"b","port":1},"remote":{"url":""}} x)", "parse connection.json: "},
      {"not json", "parse connection.json: "},
  };
  for (const auto& c : cases) {
    write(file(), c.text);
    auto r = load(t / "ald");
    if (!c.error_prefix) {
      // A successful load may also hold no value, so both the result and its content are checked.
      EXPECT_TRUE(r && *r) << c.text << (r ? "" : r.error().full());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().full().starts_with(c.error_prefix)) << r.error().full();
      // The commands return the same failure; a damaged file cannot be repaired through them.
      auto s = cmd_set_connection_config(dirs, "local", std::nullopt, std::nullopt);
      EXPECT_EQ(s.error().full(), r.error().full());
    }
  }
}

TEST_F(ConnectionCommands, SaveFailuresKeepTheOldFile) {
  ASSERT_TRUE(cmd_set_connection_config(dirs, "local", std::nullopt, std::nullopt));
  // A directory occupying the temporary name makes the write fail before the real file is
  // replaced, so the old bytes survive.
  fs::create_directories(t / "ald/connection.json.tmp");  // cannot be written as a file
  auto r = cmd_set_connection_config(dirs, "headless", HeadlessConfig{"127.0.0.1", 1}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().full().starts_with("write connection.json.tmp: ")) << r.error().full();
  EXPECT_EQ(slurp(file()), kDefaultFile);
  fs::remove(t / "ald/connection.json.tmp");
  // A plain file left under the temporary name, by contrast, is overwritten and is gone after the
  // save.
  write(t / "ald/connection.json.tmp", "leftover");
  ASSERT_TRUE(cmd_set_connection_config(dirs, "local", std::nullopt, std::nullopt));
  EXPECT_FALSE(fs::exists(t / "ald/connection.json.tmp"));
  write(t / "plainfile", "x");
  // The parent is a regular file, so the settings directory cannot be created beneath it.
  auto bad = save(t / "plainfile/sub", ConnectionConfig{});
  EXPECT_TRUE(bad.error().full().starts_with("create app-local-data dir: ")) << bad.error().full();
}

}  // namespace
}  // namespace crv::desktop::connection
