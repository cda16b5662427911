/*
 * Checks the record kept about a child process through its JSON snapshots: spawn, ready and exit
 * events go in, and state, timestamps, crash count and stderr tail are read back. Exit statuses
 * come mostly from children that are really forked and waited for, so the decoding has to agree
 * with the platform's own encoding. The cases also pin which fields survive a restart and that
 * copies of a handle may be used from two threads.
 */
#include "corvaned/child_status.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

namespace {
using corvaned::ChildState;
using corvaned::ChildStatusHandle;

ChildStatusHandle fresh() { return ChildStatusHandle(41000, "http://127.0.0.1:9370", "python3", "/opt/crv", false); }

// A real wait status from a real child, so the decoding is checked against the platform.
int wait_status_of(int exit_code, int signal_number) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (signal_number) {
      // An inherited handler or ignored signal could let the child live on, so the default action
      // is restored first. For SIGKILL this call fails harmlessly, as that signal can't be caught
      // or ignored. The pause after the kill keeps the child from reaching _exit before the signal
      // lands.
      std::signal(signal_number, SIG_DFL);
      ::kill(::getpid(), signal_number);
      ::pause();
    }
    ::_exit(exit_code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(ChildStatus, FreshRecordHasSeventeenKeysInOrder) {
  // Taken before the record is built, so the creation stamp can be equal to it but not smaller.
  auto before = corvaned::child_status::now_ms();
  auto snap = fresh().snapshot();
  std::vector<std::string> keys;
  for (auto& [k, v] : snap.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "pid", "backend_port", "public_url", "python_command",
                                            "backend_dir", "frozen_backend", "state_changed_at_ms",
                                            "last_spawn_at_ms", "last_ready_at_ms", "last_exit_at_ms",
                                            "last_exit_code", "last_exit_signal", "last_exit_summary",
                                            "total_crashes", "gave_up", "stderr_tail"}));
  EXPECT_EQ(snap["state"], "not_spawned");
  EXPECT_TRUE(snap["pid"].is_null());
  EXPECT_TRUE(snap["last_exit_summary"].is_null());
  EXPECT_EQ(snap["total_crashes"], 0);
  EXPECT_EQ(snap["gave_up"], false);
  EXPECT_EQ(snap["stderr_tail"], nlohmann::ordered_json::array());
  EXPECT_GE(snap["state_changed_at_ms"].get<std::uint64_t>(), before);
  // Looks at the serialized text as well, which pins the key order and that the port is written as
  // a number and not as a string.
  EXPECT_NE(snap.dump().find("\"backend_port\":41000,\"public_url\":\"http://127.0.0.1:9370\",\"python_command\":\"python3\",\"backend_dir\":\"/opt/crv\",\"frozen_backend\":false"), std::string::npos);
}

TEST(ChildStatus, ExitDecoding) {
  struct Case {
    int code, signal;
    const char* state;
    std::optional<int> exit_code, exit_signal;
    const char* summary;
    int crashes;
  };
  const Case cases[] = {
      {0, 0, "exited", 0, std::nullopt, "exit code 0", 0},
      {3, 0, "crashed", 3, std::nullopt, "exit code 3", 1},
      {0, SIGKILL, "crashed", std::nullopt, 9, "signal 9 (SIGKILL)", 1},
      {0, SIGTERM, "crashed", std::nullopt, 15, "signal 15 (SIGTERM)", 1},
      {0, SIGHUP, "crashed", std::nullopt, 1, "signal 1 (SIGHUP)", 1},
      {0, SIGINT, "crashed", std::nullopt, 2, "signal 2 (SIGINT)", 1},
      {0, SIGUSR1, "crashed", std::nullopt, SIGUSR1, nullptr, 1},
  };
  for (const auto& c : cases) {
    auto status = fresh();
    status.record_spawn(77);
    status.record_exit(wait_status_of(c.code, c.signal));
    auto snap = status.snapshot();
    EXPECT_EQ(snap["state"], c.state);
    EXPECT_TRUE(snap["pid"].is_null());
    if (c.exit_code) EXPECT_EQ(snap["last_exit_code"], *c.exit_code);
    else EXPECT_TRUE(snap["last_exit_code"].is_null());
    if (c.exit_signal) EXPECT_EQ(snap["last_exit_signal"], *c.exit_signal);
    else EXPECT_TRUE(snap["last_exit_signal"].is_null());
    // SIGUSR1 has different numbers on different platforms, so its case holds a null summary and
    // the text is built here. It also shows the fallback form, which has no name in brackets.
    std::string summary = c.summary ? c.summary : "signal " + std::to_string(SIGUSR1);
    EXPECT_EQ(snap["last_exit_summary"], summary);
    EXPECT_EQ(snap["total_crashes"], c.crashes);
  }
  auto status = fresh();
  // With the low seven bits all set, the status is neither a normal exit nor a death by signal. It
  // still has to count as a crash, here even without a spawn before it.
  status.record_exit(0x7F);
  EXPECT_EQ(status.snapshot()["last_exit_summary"], "unknown");
  EXPECT_EQ(status.snapshot()["state"], "crashed");
}

TEST(ChildStatus, ReadyOnlyFromStartingButAlwaysStampsReadyTime) {
  auto status = fresh();
  status.record_spawn(10);
  EXPECT_EQ(status.state(), ChildState::Starting);
  status.record_ready();
  EXPECT_EQ(status.state(), ChildState::Ready);
  // On Linux the exit code sits in bits 8 to 15 of a wait status, so this stands for exit code 3
  // without forking a child.
  status.record_exit(3 << 8);
  auto changed = status.snapshot()["state_changed_at_ms"];
  // Stamps are whole milliseconds. Without the pause the late ready stamp could equal the exit
  // stamp, and the strict comparison below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  status.record_ready();
  auto snap = status.snapshot();
  EXPECT_EQ(snap["state"], "crashed");
  EXPECT_EQ(snap["state_changed_at_ms"], changed);
  EXPECT_GT(snap["last_ready_at_ms"].get<std::uint64_t>(), changed.get<std::uint64_t>());
}

TEST(ChildStatus, RestartKeepsLastExitAndClearsReady) {
  auto status = fresh();
  status.record_spawn(10);
  status.record_ready();
  status.record_exit(wait_status_of(0, SIGKILL));
  status.record_spawn(11);
  auto snap = status.snapshot();
  EXPECT_EQ(snap["state"], "starting");
  EXPECT_EQ(snap["pid"], 11);
  EXPECT_TRUE(snap["last_ready_at_ms"].is_null());
  EXPECT_EQ(snap["last_exit_summary"], "signal 9 (SIGKILL)");
  EXPECT_EQ(snap["last_exit_signal"], 9);
  EXPECT_EQ(snap["total_crashes"], 1);
  status.record_stopping();
  // Giving up is a flag beside the state, so the state stays at stopping.
  status.record_gave_up();
  snap = status.snapshot();
  EXPECT_EQ(snap["state"], "stopping");
  EXPECT_EQ(snap["gave_up"], true);
}

TEST(ChildStatus, StderrTailKeepsLastThreeHundredLines) {
  auto status = fresh();
  // One line more than the tail holds, so exactly the first one must drop out.
  for (int i = 1; i <= 301; ++i) status.push_stderr("line " + std::to_string(i));
  auto tail = status.snapshot()["stderr_tail"];
  ASSERT_EQ(tail.size(), 300u);
  EXPECT_EQ(tail.front(), "line 2");
  EXPECT_EQ(tail.back(), "line 301");
}

TEST(ChildStatus, TimesBeforeTheEpochAreZero) {
  using namespace std::chrono;
  EXPECT_EQ(corvaned::child_status::epoch_ms(system_clock::time_point(-seconds(5))), 0u);
  // 1999 microseconds are cut down to 1 ms, not rounded to 2.
  EXPECT_EQ(corvaned::child_status::epoch_ms(system_clock::time_point(microseconds(1999))), 1u);
}

TEST(ChildStatus, ConcurrentWritersAndReaders) {
  auto status = fresh();
  // The lambda holds a copy of the handle, yet its lines are read through the original, so copies
  // must share one record.
  std::thread writer([status]() mutable {
    for (int i = 0; i < 2000; ++i) status.push_stderr("x" + std::to_string(i));
  });
  for (int i = 0; i < 200; ++i) EXPECT_LE(status.snapshot()["stderr_tail"].size(), 300u);
  // The last line is certain to be there only after the join.
  writer.join();
  EXPECT_EQ(status.snapshot()["stderr_tail"].back(), "x1999");
}

}  // namespace
