/*
 * Keeps a one-way flag whose callbacks run once each, whether they were registered before the
 * raise or after it.
 */
#include "corvaned/shutdown.hpp"

namespace corvaned {

void ShutdownFlag::raise() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    if (raised_) return;
    raised_ = true;
    callbacks.swap(callbacks_);
  }
  // The lock is already released, so a callback may itself call raised() or on_raise().
  for (auto& callback : callbacks) callback();
}

bool ShutdownFlag::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

void ShutdownFlag::on_raise(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!raised_) {
      callbacks_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

}  // namespace corvaned
