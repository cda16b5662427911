#pragma once
// The asynchronous side of the program: each asynchronous command, relay or
// the resolver runs as a task on a thread of its own (some wait for minutes or
// hours, so a small fixed pool would starve). Waits inside tasks go through
// `sleep_for`, which ends early once the runtime stops.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace crv::desktop {

class Runtime {
 public:
  Runtime() = default;
  ~Runtime() { shutdown(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // `name` (at most 15 bytes) shows in the thread list of ps and /proc, so a
  // long-running task can be told apart from the others.
  void spawn(std::function<void()> task, const char* name = nullptr);
  // Returns false when the runtime is stopping (the wait was cut short).
  bool sleep_for(std::chrono::milliseconds d);
  bool stopping() const { return stopping_.load(); }
  // Wakes every sleeper and joins every task.
  void shutdown();

 private:
  struct Task {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void reap_finished();

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stopping_{false};
  std::list<Task> tasks_;
};

}  // namespace crv::desktop
