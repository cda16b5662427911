/*
 * Covers the parts of running the backend child that need no process: counting recent crashes,
 * growing the restart delay, pacing the probes, splitting output into lines, and building the
 * command and environment. Time points and wait statuses are passed in as plain values, so the
 * limits are hit exactly and without sleeping.
 */
#include "corvaned/child.hpp"

#include <sys/wait.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace {
using namespace corvaned::child;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Child, CrashWindowDropsOnlyStrictlyOlderCrashes) {
  CrashHistory history;
  auto t0 = Clock::now();
  EXPECT_EQ(history.record(t0, 60s), 1u);
  EXPECT_EQ(history.record(t0 + 30s, 60s), 2u);
  EXPECT_EQ(history.record(t0 + 60s, 60s), 3u);  // exactly the window: t0 still counts
  EXPECT_EQ(history.record(t0 + 61s, 60s), 3u);  // t0 now strictly older
  CrashHistory sparse;
  // Crashes two minutes apart fall outside the 60 s window, so the count starts again at 1.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sparse.record(t0 + std::chrono::minutes(2 * i), 60s), 1u);
  CrashHistory zero;
  EXPECT_EQ(zero.record(t0, 0s), 1u);
  // With a zero window, a crash at the same instant is not strictly older and still counts, giving
  // 2.
  EXPECT_EQ(zero.record(t0, 0s), 2u);
}

TEST(Child, BackoffDoublesUpToTheMaximumAndNeverOverflows) {
  std::vector<long> seen;
  auto backoff = std::chrono::seconds(1);
  for (int i = 0; i < 8; ++i) {
    seen.push_back(backoff.count());
    backoff = next_backoff(backoff, 30s);
  }
  EXPECT_EQ(seen, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
  EXPECT_EQ(next_backoff(60s, 30s), 30s);
  // Twice this value is just past what the signed count can hold. The limit must therefore be
  // applied before doubling, since signed overflow is undefined.
  auto huge = std::chrono::seconds(std::numeric_limits<std::chrono::seconds::rep>::max() / 2 + 1);
  EXPECT_EQ(next_backoff(huge, huge), huge);
}

TEST(Child, ProbePausesGrow) {
  EXPECT_EQ(probe_pause(1), 250ms);
  EXPECT_EQ(probe_pause(2), 500ms);
  EXPECT_EQ(probe_pause(3), 1000ms);
  EXPECT_EQ(probe_pause(40), 1000ms);
}

TEST(Child, LineSplitting) {
  LineSplitter splitter;
  EXPECT_TRUE(splitter.feed("par").empty());
  // The pending "par" is joined with "tial", the carriage return before the line feed is dropped,
  // and the blank line comes out as an empty string. "last" has no line feed yet and stays
  // buffered.
  EXPECT_EQ(splitter.feed("tial\r\nnext\n\nlast"), (std::vector<std::string>{"partial", "next", ""}));
  EXPECT_EQ(splitter.finish(), "last");
  // The first finish emptied the buffer, so the second has nothing to return.
  EXPECT_EQ(splitter.finish(), std::nullopt);
  // a carriage return split from its line feed by a read boundary
  EXPECT_TRUE(splitter.feed("a\r").empty());
  EXPECT_EQ(splitter.feed("\nb\rc\n"), (std::vector<std::string>{"a", "b\rc"}));
  // A line without a line feed is cut at the limit, so memory stays bounded; the 5 characters left
  // over wait for finish.
  std::string big(LineSplitter::kMaxLine + 5, 'x');
  auto lines = splitter.feed(big);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), LineSplitter::kMaxLine);
  EXPECT_EQ(splitter.finish()->size(), 5u);
}

corvaned::Config sample_config() {
  corvaned::Config cfg;
  cfg.python_cmd = "python3";
  cfg.storage_dir = "/srv/store";
  cfg.backend_dir = "/opt/crv";
  cfg.backend_port = 41234;
  cfg.port = 9371;
  cfg.jwt_secret = "s3cret";
  return cfg;
}

// Finds a variable by its "NAME=" prefix and fails the test if it occurs twice. Matching at
// position 0 with the equals sign keeps PORT from also matching CORVANE_BACKEND_PORT.
std::optional<std::string> lookup(const std::vector<std::string>& env, const std::string& name) {
  std::optional<std::string> found;
  int count = 0;
  for (const auto& entry : env)
    if (entry.rfind(name + "=", 0) == 0) {
      found = entry.substr(name.size() + 1);
      ++count;
    }
  EXPECT_LE(count, 1) << name;
  return found;
}

TEST(Child, EnvironmentOverridesInheritedValues) {
  auto cfg = sample_config();
  // PORT is inherited twice, so an override must remove both entries and not just replace the
  // first.
  std::vector<std::string> base{"PATH=/usr/bin", "PORT=1", "CORVANE_ENV=dev", "PYTHONPATH=/x", "CORVANE_SERVICE_TOKEN=old",
                                "ZENTHA_PATH=/inherited", "PORT=2"};
  auto env = child_environment(cfg, "tok", base);
  EXPECT_EQ(lookup(env, "PATH"), "/usr/bin");
  EXPECT_EQ(lookup(env, "PYTHONPATH"), "/x");
  EXPECT_EQ(lookup(env, "CORVANE_ENV"), "production");
  EXPECT_EQ(lookup(env, "BIND_ADDRESS"), "127.0.0.1");
  EXPECT_EQ(lookup(env, "CORVANE_BACKEND_PORT"), "41234");
  EXPECT_EQ(lookup(env, "PORT"), "41234");
  EXPECT_EQ(lookup(env, "INTERNAL_API_BASE_URL"), "http://127.0.0.1:41234");
  EXPECT_EQ(lookup(env, "CORVANE_SERVICE_TOKEN"), "tok");
  // Events go back to the daemon, so this address carries cfg.port, while the others carry the
  // backend port.
  EXPECT_EQ(lookup(env, "INTERNAL_EVENT_URL"), "http://127.0.0.1:9371/_internal/events");
  EXPECT_EQ(lookup(env, "STORAGE_DIR"), "/srv/store");
  EXPECT_EQ(lookup(env, "JWT_SECRET"), "s3cret");
  EXPECT_EQ(lookup(env, "ZENTHA_PATH"), "/inherited");  // not configured: inherited value untouched
  EXPECT_EQ(lookup(env, "ONTOLOGY_PATH"), std::nullopt);
  EXPECT_EQ(lookup(env, "CORS_ORIGINS"), std::nullopt);
  EXPECT_EQ(child_command(cfg), (std::vector<std::string>{"python3", "-m", "backend.main"}));
}

TEST(Child, FrozenBackendDropsInterpreterVariables) {
  auto cfg = sample_config();
  cfg.frozen_backend = true;
  cfg.python_cmd = "/opt/app/backend-bin";
  cfg.ontology_path = "/o.json";
  cfg.cors_origins = " a, b";
  // PYTHONIOENCODING must survive, so the variables can't be dropped by their PYTHON prefix alone.
  std::vector<std::string> base{"PYTHONHOME=1", "PYTHONPATH=1", "PYTHONSTARTUP=1", "PYTHONOPTIMIZE=1",
                                "PYTHONDONTWRITEBYTECODE=1", "VIRTUAL_ENV=1", "CONDA_DEFAULT_ENV=1",
                                "CONDA_PREFIX=1", "CONDA_EXE=1", "CONDA_PYTHON_EXE=1", "PYTHONIOENCODING=utf-8"};
  auto env = child_environment(cfg, "tok", base);
  for (const char* name : {"PYTHONHOME", "PYTHONPATH", "PYTHONSTARTUP", "PYTHONOPTIMIZE", "PYTHONDONTWRITEBYTECODE",
                           "VIRTUAL_ENV", "CONDA_DEFAULT_ENV", "CONDA_PREFIX", "CONDA_EXE", "CONDA_PYTHON_EXE"})
    EXPECT_EQ(lookup(env, name), std::nullopt) << name;
  EXPECT_EQ(lookup(env, "PYTHONIOENCODING"), "utf-8");
  EXPECT_EQ(lookup(env, "ONTOLOGY_PATH"), "/o.json");
  EXPECT_EQ(lookup(env, "CORS_ORIGINS"), " a, b");
  EXPECT_EQ(child_command(cfg), (std::vector<std::string>{"/opt/app/backend-bin"}));
}

TEST(Child, ExitStatusText) {
  EXPECT_EQ(format_exit_status(0), "ExitStatus(unix_wait_status(0))");
  // The number is the raw wait status: 9 here means killed by signal 9, not exit code 9.
  EXPECT_EQ(format_exit_status(9), "ExitStatus(unix_wait_status(9))");
  int failing = exit_status_failure();
  EXPECT_TRUE(WIFEXITED(failing));
  EXPECT_NE(WEXITSTATUS(failing), 0);
}

}  // namespace
