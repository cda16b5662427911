#pragma once
// The shutdown flag: one watched boolean, false at start, raised at most once.
// Every task holds a reference and can read it, wait for it, or register a
// callback (Boost 1.74 has no awaitable "either" operator, so a task usually
// cancels its own timer or acceptor from the callback).
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvaned {

class ShutdownFlag {
 public:
  static std::shared_ptr<ShutdownFlag> create() { return std::shared_ptr<ShutdownFlag>(new ShutdownFlag()); }

  // Raises the flag and runs the registered callbacks; raising again changes nothing.
  void raise();
  bool raised() const;

  // Runs `callback` once when the flag is raised, on the raising thread
  // (at once, on this thread, when it already is). Callbacks must be short and
  // must post real work to their own executor.
  void on_raise(std::function<void()> callback);

  // Completes on the caller's executor once the flag is raised.
  boost::asio::awaitable<void> wait() {
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this, executor](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          on_raise([executor, shared] { boost::asio::post(executor, std::move(*shared)); });
        },
        boost::asio::use_awaitable);
  }

 private:
  ShutdownFlag() = default;

  mutable std::mutex mutex_;
  bool raised_ = false;
  std::vector<std::function<void()>> callbacks_;
};

using Shutdown = std::shared_ptr<ShutdownFlag>;

}  // namespace corvaned
