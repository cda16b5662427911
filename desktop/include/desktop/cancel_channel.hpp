#pragma once
// A change-notification channel holding one bool: the way a command asks a
// running relay to stop. The receiver only samples the current value; closing
// the channel (dropping the sender) never changes it, so a replaced or removed
// channel never reads as a cancel.
#include <atomic>
#include <memory>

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

}  // namespace crv::desktop
