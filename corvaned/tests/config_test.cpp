/*
 * Checks how the daemon's configuration is read from environment variables, and how the JWT secret
 * is taken from the environment, read from a file in the storage directory, or minted there. The
 * base fixture clears the known variables and sets up a minimal valid environment, and most cases
 * then change one setting and call Config::from_env again. The derived fixture removes the secret
 * from the environment so that the file path is used. Failures are compared by message text, so
 * rewording an error in the daemon breaks these tests.
 */
#include "corvaned/config.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "corvaned/jwt_secret.hpp"
#include "test_env.hpp"

namespace {
using corvaned::Config;
using corvaned::testing::ScopedEnv;
using corvaned::testing::TempDir;
namespace fs = std::filesystem;

// A variable that is read by the configuration but missing from this list would leak in from the
// developer's shell and could change the results.
const char* const kAllVariables[] = {
    "STORAGE_DIR", "CORVANE_PYTHON", "CORVANE_BACKEND_FROZEN", "CORVANE_BACKEND_DIR", "ZENTHA_PATH", "ONTOLOGY_PATH",
    "CORVANE_BACKEND_PORT", "JWT_SECRET", "CORS_ORIGINS", "CORVANED_BIND", "CORVANED_PORT",
    "CORVANED_CHILD_READY_TIMEOUT_SECS", "CORVANED_RESTART_INITIAL_BACKOFF_SECS", "CORVANED_RESTART_MAX_BACKOFF_SECS",
    "CORVANED_RESTART_WINDOW_SECS", "CORVANED_RESTART_MAX_CONSECUTIVE"};

// Holds a working environment in two temporary directories. Tests add their own overrides on top
// of it.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing has to come before the three set calls below, as the list includes those same
    // names.
    for (const char* name : kAllVariables) env.unset(name);
    // Unless the backend is frozen, a configured backend directory without this subdirectory is
    // refused.
    fs::create_directories(backend.path() / "backend");
    env.set("STORAGE_DIR", storage.path().string());
    env.set("CORVANE_BACKEND_DIR", backend.path().string());
    env.set("JWT_SECRET", "test-secret");
  }
  ScopedEnv env;
  TempDir storage;
  TempDir backend;
};

TEST_F(ConfigTest, DefaultsWithMinimalEnvironment) {
  auto cfg = Config::from_env();
  ASSERT_TRUE(cfg) << cfg.error().full();
  EXPECT_EQ(cfg->python_cmd, "python3");
  EXPECT_FALSE(cfg->frozen_backend);
  EXPECT_EQ(cfg->storage_dir, storage.path());
  EXPECT_EQ(cfg->backend_dir, backend.path());
  EXPECT_FALSE(cfg->zentha_path);
  // No port was configured, so a free one must have been picked; zero would mean that none was.
  EXPECT_NE(cfg->backend_port, 0);
  EXPECT_EQ(cfg->jwt_secret, "test-secret");
  EXPECT_FALSE(cfg->cors_origins);
  EXPECT_EQ(cfg->public_url(), "http://127.0.0.1:9370");
  EXPECT_EQ(cfg->port, 9370);
  EXPECT_EQ(cfg->child_ready_timeout.count(), 60);
  EXPECT_EQ(cfg->restart_initial_backoff.count(), 1);
  EXPECT_EQ(cfg->restart_max_backoff.count(), 30);
  EXPECT_EQ(cfg->restart_window.count(), 60);
  EXPECT_EQ(cfg->restart_max_consecutive, 5u);
}

TEST_F(ConfigTest, ValueForms) {
  struct Case {
    const char* name;
    const char* value;
    std::function<bool(const Config&)> check;
  };
  // Flags ignore case and surrounding blanks, but accept just a few words, so "2" and "enabled"
  // leave the flag off. Numbers may carry a plus sign. Empty text means different things:
  // CORS_ORIGINS counts as unset, while ZENTHA_PATH is present with an empty path.
  const Case cases[] = {
      {"CORVANE_BACKEND_FROZEN", " YES ", [](const Config& c) { return c.frozen_backend; }},
      {"CORVANE_BACKEND_FROZEN", "On", [](const Config& c) { return c.frozen_backend; }},
      {"CORVANE_BACKEND_FROZEN", "1", [](const Config& c) { return c.frozen_backend; }},
      {"CORVANE_BACKEND_FROZEN", "2", [](const Config& c) { return !c.frozen_backend; }},
      {"CORVANE_BACKEND_FROZEN", "enabled", [](const Config& c) { return !c.frozen_backend; }},
      {"CORVANE_BACKEND_FROZEN", "", [](const Config& c) { return !c.frozen_backend; }},
      {"CORVANED_PORT", "+9371", [](const Config& c) { return c.port == 9371; }},
      {"CORVANED_PORT", " 9371 ", [](const Config& c) { return c.port == 9371; }},
      {"CORVANED_RESTART_WINDOW_SECS", "0", [](const Config& c) { return c.restart_window.count() == 0; }},
      {"CORVANED_RESTART_MAX_CONSECUTIVE", "+7", [](const Config& c) { return c.restart_max_consecutive == 7; }},
      {"CORS_ORIGINS", "", [](const Config& c) { return !c.cors_origins; }},
      {"CORS_ORIGINS", " a , b ", [](const Config& c) { return c.cors_origins == " a , b "; }},
      {"CORVANE_PYTHON", "", [](const Config& c) { return c.python_cmd.empty(); }},
      {"ZENTHA_PATH", "", [](const Config& c) { return c.zentha_path && c.zentha_path->empty(); }},
      {"CORVANED_BIND", "0.0.0.0", [](const Config& c) { return c.public_url() == "http://0.0.0.0:9370"; }},
      {"CORVANED_BIND", " :: ", [](const Config& c) { return c.public_url() == "http://[::]:9370"; }},
      {"CORVANED_BIND", "::1", [](const Config& c) { return c.public_url() == "http://::1:9370"; }},
  };
  for (const auto& c : cases) {
    // Scoped to one round, so the override is undone before the next case. Later cases rely on
    // that, for example by expecting the default port 9370 after CORVANED_PORT was changed.
    ScopedEnv local;
    local.set(c.name, c.value);
    auto cfg = Config::from_env();
    ASSERT_TRUE(cfg) << c.name << "=" << c.value << ": " << cfg.error().full();
    EXPECT_TRUE(c.check(*cfg)) << c.name << "=" << c.value;
  }
}

TEST_F(ConfigTest, ErrorsNameTheVariableAndRawValue) {
  struct Case {
    const char* name;
    const char* value;
    std::string error;
  };
  // The message quotes the raw text, with the blank in " x" kept. 70000 is over the 16-bit limit
  // of 65535, and 4294967296 is 2^32, one more than 32 bits can hold. Binding takes a bare IP
  // address, so host names, brackets and zone suffixes are refused. The last case collides with
  // the daemon's default port, 9370.
  const Case cases[] = {
      {"CORVANED_PORT", "-1", "invalid CORVANED_PORT=\"-1\""},
      {"CORVANED_PORT", "", "invalid CORVANED_PORT=\"\""},
      {"CORVANED_PORT", "70000", "invalid CORVANED_PORT=\"70000\""},
      {"CORVANE_BACKEND_PORT", " x", "invalid CORVANE_BACKEND_PORT=\" x\""},
      {"CORVANED_RESTART_WINDOW_SECS", "abc", "invalid CORVANED_RESTART_WINDOW_SECS=\"abc\""},
      {"CORVANED_CHILD_READY_TIMEOUT_SECS", "1.5", "invalid CORVANED_CHILD_READY_TIMEOUT_SECS=\"1.5\""},
      {"CORVANED_RESTART_MAX_CONSECUTIVE", "4294967296", "invalid CORVANED_RESTART_MAX_CONSECUTIVE=\"4294967296\""},
      {"CORVANED_BIND", "localhost", "invalid CORVANED_BIND=\"localhost\""},
      {"CORVANED_BIND", "[::1]", "invalid CORVANED_BIND=\"[::1]\""},
      {"CORVANED_BIND", "fe80::1%lo", "invalid CORVANED_BIND=\"fe80::1%lo\""},
      {"CORVANE_BACKEND_PORT", "9370",
       "CORVANED_PORT (9370) must differ from CORVANE_BACKEND_PORT (9370) \xE2\x80\x94 they run side by side."},
  };
  for (const auto& c : cases) {
    ScopedEnv local;
    local.set(c.name, c.value);
    auto cfg = Config::from_env();
    ASSERT_FALSE(cfg) << c.name << "=" << c.value;
    // Compares just the top message; the underlying cause sits deeper in the chain.
    EXPECT_EQ(cfg.error().outermost(), c.error);
  }
}

TEST_F(ConfigTest, StorageDirIsRequired) {
  env.unset("STORAGE_DIR");
  auto cfg = Config::from_env();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().outermost(),
            "STORAGE_DIR is required. Point it at the zentha storage root (the directory that holds `fragments/`, "
            "`ipc/`, `wal/`, etc).");
}

TEST_F(ConfigTest, BackendDirectoryChoices) {
  {
    ScopedEnv local;
    // The storage directory exists but has no backend/ inside, so this reaches the check on the
    // contents and not one for a missing path.
    local.set("CORVANE_BACKEND_DIR", storage.path().string());
    auto cfg = Config::from_env();
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().outermost(), "CORVANE_BACKEND_DIR=\"" + storage.path().string() +
                                           "\" does not contain a `backend/` package. Point it at the directory "
                                           "with backend/main.py (usually `<install-root>/crv`), or set "
                                           "CORVANE_BACKEND_FROZEN=1 if you're running a self-contained backend "
                                           "binary.");
  }
  {
    ScopedEnv local;
    local.set("CORVANE_BACKEND_FROZEN", "true");
    // A frozen backend needs no Python package, so even a path that doesn't exist is taken as it
    // is.
    local.set("CORVANE_BACKEND_DIR", "/does/not/matter");
    auto cfg = Config::from_env();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->backend_dir, "/does/not/matter");
  }
  {
    ScopedEnv local;
    local.set("CORVANE_BACKEND_FROZEN", "1");
    local.unset("CORVANE_BACKEND_DIR");
    auto cfg = Config::from_env();
    ASSERT_TRUE(cfg);
    // With no directory given, a frozen backend falls back to the storage directory instead of
    // searching for a package.
    EXPECT_EQ(cfg->backend_dir, storage.path());
  }
  {
    // discovery falls back to the source tree's crv/ when nothing sits beside the executable
    ScopedEnv local;
    local.unset("CORVANE_BACKEND_DIR");
    auto cfg = Config::from_env();
    ASSERT_TRUE(cfg) << cfg.error().full();
    EXPECT_TRUE(fs::is_directory(cfg->backend_dir / "backend"));
  }
}

TEST_F(ConfigTest, DurationParser) {
  ScopedEnv local;
  local.unset("X_SECS");
  EXPECT_EQ(corvaned::config::parse_duration_env("X_SECS", 7)->count(), 7);
  local.set("X_SECS", " +12 ");
  EXPECT_EQ(corvaned::config::parse_duration_env("X_SECS", 7)->count(), 12);
  // The quote inside the value must come out escaped, or the end of the quoted value would be
  // unclear in the message.
  local.set("X_SECS", "a\"b");
  auto bad = corvaned::config::parse_duration_env("X_SECS", 7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "invalid X_SECS=\"a\\\"b\"");
  // One entry names the variable, the other holds the cause.
  EXPECT_EQ(bad.error().chain.size(), 2u);
  local.set("X_SECS", "\xff");  // not UTF-8: counts as unset
  EXPECT_EQ(corvaned::config::parse_duration_env("X_SECS", 7)->count(), 7);
}

// Reads the bytes unchanged, so a stray trailing newline would show up in the comparisons. A file
// that can't be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Unsets the secret that the base fixture provides, which is why the base SetUp has to run first.
class JwtSecretTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    env.unset("JWT_SECRET");
  }
  fs::path secret_path() const { return storage.path() / ".jwt_secret"; }
};

TEST_F(JwtSecretTest, MintsOnceWithOwnerOnlyModeThenReuses) {
  ::umask(022);
  // Under a umask of 022, a file created with the usual 0666 would end up as 0644. The 0600
  // expected below therefore shows that the mode is set on purpose.
  auto first = corvaned::jwt_secret::resolve_or_mint(storage.path());
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(read_file(secret_path()), *first);
  struct stat st {};
  ASSERT_EQ(::stat(secret_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The secret is written under a temporary name first, and nothing may be left there afterwards.
  EXPECT_FALSE(fs::exists(storage.path() / ".jwt_secret.jwt_secret.tmp"));
  auto second = corvaned::jwt_secret::resolve_or_mint(storage.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
}

TEST_F(JwtSecretTest, OverridesAndFileContents) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::string expect;  // "<minted>" for a new random secret
  };
  // A usable value from the environment wins after trimming. "change-me" and blank values are
  // passed over in favour of the file, whose contents are trimmed too. A file holding just
  // whitespace counts as empty, so a new secret is minted.
  const Case cases[] = {
      {" strong-secret ", std::nullopt, "strong-secret"},
      {"change-me", std::string("from-file"), "from-file"},
      {"   ", std::string("from-file\n"), "from-file"},
      {"", std::string("\tfrom-file \r\n"), "from-file"},
      {std::nullopt, std::string(" \n "), "<minted>"},
  };
  for (const auto& c : cases) {
    ScopedEnv local;
    if (c.env) local.set("JWT_SECRET", *c.env);
    // A file left by the previous round would otherwise decide the result of a case that expects
    // none.
    fs::remove(secret_path());
    // The temporary stream is destroyed at the end of this statement, so the contents are flushed
    // before the secret is resolved.
    if (c.file) std::ofstream(secret_path()) << *c.file;
    auto secret = corvaned::jwt_secret::resolve_or_mint(storage.path());
    ASSERT_TRUE(secret) << secret.error().full();
    if (c.expect == "<minted>") {
      EXPECT_TRUE(std::regex_match(*secret, std::regex("[0-9a-f]{64}")));
      EXPECT_EQ(read_file(secret_path()), *secret);
    } else {
      EXPECT_EQ(*secret, c.expect);
    }
  }
}

TEST_F(JwtSecretTest, UnreadableSecretFailsStartUp) {
  // A directory at this path makes the read fail even for root, which a permission bit would not.
  // The start must then stop and not mint a new secret in place of one that exists but can't be
  // read.
  fs::create_directory(secret_path());
  auto cfg = Config::from_env();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().outermost(), "failed to read " + secret_path().string());
}

TEST_F(JwtSecretTest, PlantedSymlinkAtTemporaryPathIsNotFollowed) {
  TempDir elsewhere;
  fs::path victim = elsewhere.path() / "victim";
  std::ofstream(victim) << "keep";
  // If the writer followed this link, the secret would overwrite the victim file, outside the
  // storage directory.
  fs::create_symlink(victim, storage.path() / ".jwt_secret.jwt_secret.tmp");
  auto secret = corvaned::jwt_secret::resolve_or_mint(storage.path());
  ASSERT_TRUE(secret) << secret.error().full();
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(read_file(secret_path()), *secret);
  // The final path must be a regular file, not the planted link moved into place.
  EXPECT_FALSE(fs::is_symlink(secret_path()));
}

TEST_F(JwtSecretTest, UnpersistableSecretReportsPersistFailure) {
  // a directory in the temporary file's place cannot be replaced, even by root
  fs::create_directories(storage.path() / ".jwt_secret.jwt_secret.tmp" / "x");
  auto secret = corvaned::jwt_secret::resolve_or_mint(storage.path());
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().outermost(), "failed to persist JWT secret to " + secret_path().string() +
                                            ". The daemon needs a writable storage root \xE2\x80\x94 check "
                                            "STORAGE_DIR permissions.");
  // Entry 0 is the message for the operator, and entry 1 names the step that failed.
  EXPECT_EQ(secret.error().chain.at(1),
            "failed to open " + (storage.path() / ".jwt_secret.jwt_secret.tmp").string() + " for write");
}

TEST_F(JwtSecretTest, SecretMintedBeforeALaterSettingFailsStaysOnDisk) {
  // The secret is resolved before the port is parsed, so this error comes too late to prevent the
  // minting. The file stays, and a later start can reuse it.
  env.set("CORVANED_PORT", "x");
  auto cfg = Config::from_env();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().outermost(), "invalid CORVANED_PORT=\"x\"");
  EXPECT_EQ(read_file(secret_path()).size(), 64u);
}

}  // namespace

// A caller that probes for a free port and hands it over as CORVANED_PORT has
// just freed it: the backend's own reserved port must still differ.
TEST_F(ConfigTest, ReservedBackendPortNeverTakesTheDaemonsJustFreedPort) {
  // Whether the system hands the same port out again is a matter of chance, so one round would
  // prove little.
  for (int round = 0; round < 20; ++round) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in the address is still zero, so the kernel picks a free one, and getsockname reads
    // it back in network byte order.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    const int freed = ntohs(addr.sin_port);
    // Set on the fixture's environment, so each round replaces the port of the one before.
    env.set("CORVANED_PORT", std::to_string(freed));
    auto cfg = Config::from_env();
    ASSERT_TRUE(cfg) << cfg.error().full();
    EXPECT_EQ(cfg->port, freed);
    EXPECT_NE(cfg->backend_port, freed);
  }
}
