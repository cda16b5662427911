/*
 * Starts a fake daemon as a real child process and checks what it receives, where its output goes
 * and how it is stopped. The child reports its arguments, environment and open descriptors in a
 * dump file, and tests wait for that file before they inspect or stop the child. The rules for
 * building the environment are tested apart from any process, as a plain function from parameters
 * to a map.
 */
#include "desktop/connection/local_daemon.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "test_util.hpp"

namespace crv::desktop::connection {
namespace {

using crv::desktop::testing::slurp;
using crv::desktop::testing::TempDir;
using crv::desktop::testing::write;
namespace fs = std::filesystem;
using namespace std::chrono;

std::string fake_daemon() { return std::string(DESKTOP_TEST_DIR) + "/fakes/fake_daemon.py"; }

// Polls every 20 ms and returns false once the limit has passed, so a child that never starts
// fails an assertion instead of blocking the run. The steady clock keeps the limit independent of
// changes to the system time.
bool wait_for_file(const fs::path& p, milliseconds limit = milliseconds(20000)) {
  auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

// Supplies parameters that work as they stand; tests alter a copy for the case they need.
struct Local : ::testing::Test {
  TempDir t;
  LocalSpawnParams params() const {
    LocalSpawnParams p;
    p.daemon_executable = fake_daemon();
    p.storage_root = t / "storage";
    p.store_file = t / "storage/zentha.jsonl";
    p.log_file = t / "corvaned.log";
    p.port = 1;  // never listened on: these tests do not probe health
    // Takes the place of the inherited environment, so the result does not depend on the shell
    // that runs the tests. FAKE_DAEMON_DUMP tells the child where to write its report.
    p.base_env = {{"PATH", "/usr/bin:/bin"}, {"FAKE_DAEMON_DUMP", (t / "dump.json").native()}};
    return p;
  }
};

// Pins down which source wins for each variable. Storage, store file, bind address and port always
// follow the parameters; ontology and Python may be overridden by env_pairs; other names pass
// through, and the base environment yields to both.
TEST_F(Local, EnvironmentTable) {
  auto p = params();
  p.base_env["CORVANE_PYTHON"] = "inherited";
  p.ontology = t / "onto.json";
  p.port = 4321;
  // Tries to override the fixed names, adds a lower-case name that must count as a different
  // variable, and gives MY_VAR twice, where the later pair wins.
  p.env_pairs = {{"CORVANED_PORT", "1"},       {"CORVANED_BIND", "0.0.0.0"}, {"STORAGE_DIR", "/x"},
                 {"ZENTHA_PATH", "/x"},        {"CORVANE_BACKEND_DIR", "/x"}, {"CORVANE_BACKEND_FROZEN", "0"},
                 {"ONTOLOGY_PATH", "/env.json"}, {"storage_dir", "lower"},     {"MY_VAR", "1"},
                 {"MY_VAR", "2"}};
  auto env = local_daemon_env(p);
  EXPECT_EQ(env["STORAGE_DIR"], (t / "storage").native());
  EXPECT_EQ(env["ZENTHA_PATH"], (t / "storage/zentha.jsonl").native());
  EXPECT_EQ(env["CORVANED_BIND"], "127.0.0.1");
  EXPECT_EQ(env["CORVANED_PORT"], "4321");
  // Here the user's pair beats p.ontology, unlike the four fixed variables above.
  EXPECT_EQ(env["ONTOLOGY_PATH"], "/env.json");
  EXPECT_EQ(env["storage_dir"], "lower");
  EXPECT_EQ(env["MY_VAR"], "2");
  EXPECT_EQ(env["CORVANE_PYTHON"], "inherited");  // no backend: the inherited value stays
  // The pairs did supply values for these two, but they are dropped even though no backend is
  // there to set them.
  EXPECT_EQ(env.count("CORVANE_BACKEND_FROZEN"), 0u);
  EXPECT_EQ(env.count("CORVANE_BACKEND_DIR"), 0u);

  // A backend that is given but missing sets nothing; an existing one sets all three.
  p.backend = t / "backend";
  EXPECT_EQ(local_daemon_env(p).count("CORVANE_BACKEND_DIR"), 0u);
  write(t / "backend", "bin");
  // An explicit Python wins over the backend's path, while the frozen flag and the directory still
  // come from the backend.
  p.env_pairs = {{"CORVANE_PYTHON", "python3"}};
  env = local_daemon_env(p);
  EXPECT_EQ(env["CORVANE_PYTHON"], "python3");
  EXPECT_EQ(env["CORVANE_BACKEND_FROZEN"], "1");
  EXPECT_EQ(env["CORVANE_BACKEND_DIR"], (t / "storage").native());
}

TEST_F(Local, SpawnPassesEnvironmentAppendsLogAndClosesDescriptors) {
  // Content from an earlier run, to show that spawning appends to the log instead of truncating
  // it.
  write(t / "corvaned.log", "previous run\n");
  {
    auto d = spawn(params());
    ASSERT_TRUE(d) << d.error().full();
    EXPECT_EQ(d->base_url(), "http://127.0.0.1:1");
    ASSERT_TRUE(wait_for_file(t / "dump.json"));
    Json dump = Json::parse(slurp(t / "dump.json"));
    EXPECT_EQ(dump["env"]["CORVANED_PORT"], "1");
    EXPECT_EQ(dump["env"]["STORAGE_DIR"], (t / "storage").native());
    // Just the program itself: the configuration travels in the environment, not on the command
    // line.
    EXPECT_EQ(dump["argv"].size(), 1u);
    // Nothing of the parent's beyond the three standard streams (the dump
    // file is the child's own).
    for (const auto& [fd, target] : dump["fds"].items()) {
      if (std::stoi(fd) > 2) {
        // The child has this file open while it lists its descriptors, so it is the one permitted
        // extra. Any other target would be a descriptor inherited from the parent.
        EXPECT_EQ(target, (t / "dump.json.tmp").native()) << fd;
      }
    }
    EXPECT_EQ(dump["fds"]["1"], (t / "corvaned.log").native());
    EXPECT_EQ(dump["fds"]["2"], (t / "corvaned.log").native());
    // The stderr line may arrive after the dump, so the child gets up to 20 seconds to write it
    // before d goes out of scope.
    auto end = steady_clock::now() + seconds(20);
    while (slurp(t / "corvaned.log").find("fake daemon stderr") == std::string::npos && steady_clock::now() < end)
      std::this_thread::sleep_for(milliseconds(20));
  }
  std::string log = slurp(t / "corvaned.log");
  EXPECT_TRUE(log.starts_with("previous run\n")) << log;
  EXPECT_NE(log.find("fake daemon started"), std::string::npos) << log;
  EXPECT_NE(log.find("fake daemon stderr"), std::string::npos) << log;
}

TEST_F(Local, StopSendsTermThenKillsAfterTheGracePeriod) {
  // A daemon that ends on SIGTERM is not killed.
  auto p = params();
  p.base_env["FAKE_TRAP_LOG"] = (t / "trap.log").native();
  {
    auto d = spawn(p, StopTiming{milliseconds(3000), milliseconds(50)});
    ASSERT_TRUE(d);
    // Stopping too early could end the child before its handler is able to record the signal.
    ASSERT_TRUE(wait_for_file(t / "dump.json"));
    auto start = steady_clock::now();
    d->stop();
    // Below the 3000 ms grace period, so passing means that stop() returned as soon as the child
    // had ended.
    EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
    EXPECT_FALSE(d->pid());
    d->stop();  // already taken: nothing happens
  }
  // Exactly one line: the second stop() sent no further signal.
  EXPECT_EQ(slurp(t / "trap.log"), "TERM\n");

  // One that ignores SIGTERM is killed once the grace period ends.
  fs::remove(t / "dump.json");
  p.base_env["FAKE_IGNORE_TERM"] = "1";
  auto d = spawn(p, StopTiming{milliseconds(800), milliseconds(50)});
  ASSERT_TRUE(d);
  // The first child's dump was removed above; otherwise this would succeed at once, before the
  // second child is ready.
  ASSERT_TRUE(wait_for_file(t / "dump.json"));
  // Copied beforehand because stop() clears the stored pid.
  pid_t pid = *d->pid();
  auto start = steady_clock::now();
  d->stop();
  EXPECT_GE(steady_clock::now() - start, milliseconds(800));
  // Signal 0 delivers nothing and only tests whether the process exists. A zombie still exists, so
  // a failure here means the child was waited for as well as killed.
  EXPECT_NE(::kill(pid, 0), 0) << "the child is gone and reaped";
}

TEST_F(Local, SpawnFailures) {
  auto p = params();
  // The path exists but is a directory, which is reported like a missing binary.
  p.daemon_executable = t.path();
  auto r = spawn(p);
  EXPECT_EQ(r.error().full(), "corvaned binary not found at " + t.path().native() +
                                  ". Rebuild the app with scripts/bundle_corvaned.sh");
  // The binary is checked before the log is opened, so a failed start leaves no log file behind.
  EXPECT_FALSE(fs::exists(t / "corvaned.log"));

  p = params();
  // The missing parent directory is not created; opening the log fails instead.
  p.log_file = t / "no-dir/corvaned.log";
  r = spawn(p);
  EXPECT_TRUE(r.error().full().starts_with("open corvaned.log: ")) << r.error().full();

  auto port = pick_free_loopback_port();
  ASSERT_TRUE(port);
  // Port 0 only asks the system to choose, so the result has to be the number actually assigned.
  EXPECT_GT(*port, 0);
}

}  // namespace
}  // namespace crv::desktop::connection
