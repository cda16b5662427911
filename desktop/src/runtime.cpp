/*
 * Runs background tasks on their own threads and joins them, either when a later spawn finds them
 * finished or at shutdown.
 */
#include "desktop/runtime.hpp"

#include <pthread.h>

namespace crv::desktop {

// The caller must hold mu_. done is set as a task's last step, so join hardly waits.
void Runtime::reap_finished() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done.load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void Runtime::spawn(std::function<void()> task, const char* name) {
  std::lock_guard lock(mu_);
  reap_finished();
  // The thread keeps a reference to this list node, whose address stays valid while others are
  // added or removed.
  auto& t = tasks_.emplace_back();
  t.thread = std::thread([&t, task = std::move(task), name] {
    if (name) ::pthread_setname_np(::pthread_self(), name);
    task();
    t.done.store(true);
  });
}

// Returns false as soon as shutdown begins, true after the full time.
bool Runtime::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void Runtime::shutdown() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    stopping_.store(true);
    // Joining happens without mu_, since a task inside sleep_for needs it to wake up.
    tasks.splice(tasks.end(), tasks_);
  }
  cv_.notify_all();
  for (auto& t : tasks)
    if (t.thread.joinable()) t.thread.join();
}

}  // namespace crv::desktop
