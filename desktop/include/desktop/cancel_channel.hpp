#pragma once
// A change-notification channel holding one bool: the way a command asks a
// running relay to stop. The receiver only samples the current value; closing
// the channel (dropping the sender) never changes it, so a replaced or removed
// channel never reads as a cancel.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace crv::desktop {

namespace detail {
struct CancelShared {
  std::atomic<bool> value{false};
  std::atomic<int> receivers{0};
  std::atomic<bool> closed{false};
};
}  // namespace detail

class CancelReceiver {
 public:
  CancelReceiver() = default;
  explicit CancelReceiver(std::shared_ptr<detail::CancelShared> s) : s_(std::move(s)) {
    if (s_) s_->receivers.fetch_add(1);
  }
  CancelReceiver(CancelReceiver&& o) noexcept : s_(std::move(o.s_)) {}
  CancelReceiver& operator=(CancelReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  CancelReceiver(const CancelReceiver&) = delete;
  CancelReceiver& operator=(const CancelReceiver&) = delete;
  ~CancelReceiver() { release(); }

  // The current value, without waiting for a change.
  bool get() const { return s_ && s_->value.load(); }
  bool closed() const { return !s_ || s_->closed.load(); }

 private:
  void release() {
    if (s_) s_->receivers.fetch_sub(1);
    s_.reset();
  }
  std::shared_ptr<detail::CancelShared> s_;
};

class CancelSender {
 public:
  CancelSender() : s_(std::make_shared<detail::CancelShared>()) {}
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender() { s_->closed.store(true); }

  CancelReceiver subscribe() const { return CancelReceiver(s_); }
  // Sets the value; fails (false) when no receiver is left to see it.
  bool send(bool v) {
    if (s_->receivers.load() == 0) return false;
    s_->value.store(v);
    return true;
  }

 private:
  std::shared_ptr<detail::CancelShared> s_;
};

// Cancel channels by id (agent tasks, assistant conversations). A sender that
// is replaced or removed is closed after the lock is released.
class CancelRegistry {
 public:
  CancelReceiver open(const std::string& id) {
    auto sender = std::make_unique<CancelSender>();
    CancelReceiver receiver = sender->subscribe();
    std::unique_ptr<CancelSender> replaced;
    {
      std::lock_guard lock(mu_);
      auto& slot = senders_[id];
      replaced = std::move(slot);
      slot = std::move(sender);
    }
    return receiver;
  }

  void close(const std::string& id) {
    std::unique_ptr<CancelSender> removed;
    std::lock_guard lock(mu_);
    if (auto it = senders_.find(id); it != senders_.end()) {
      removed = std::move(it->second);
      senders_.erase(it);
    }
  }

  // False when no channel is open for `id` or nobody listens on it.
  bool signal(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = senders_.find(id);
    return it != senders_.end() && it->second->send(true);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<CancelSender>, std::less<>> senders_;
};

}  // namespace crv::desktop
