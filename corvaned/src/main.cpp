// The daemon's entry: logging, configuration, token, then the long-running
// tasks on one multi-threaded Asio runtime until the first of them ends.

// g++ 12 misreads Asio's coroutine frame allocator as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tbb/global_control.h>

#include "common/result.hpp"
#include "corvaned/child.hpp"
#include "corvaned/child_status.hpp"
#include "corvaned/config.hpp"
#include "corvaned/cpu_budget.hpp"
#include "corvaned/fatal.hpp"
#include "corvaned/graph.hpp"
#include "corvaned/logging.hpp"
#include "corvaned/pulse_scheduler.hpp"
#include "corvaned/server.hpp"
#include "corvaned/service_token.hpp"
#include "corvaned/shutdown.hpp"
#include "corvaned/state.hpp"
#include "common/heap_arenas.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace corvaned {
namespace {

constexpr std::string_view kTarget = "corvaned";

// The runtime: one event loop per worker thread. A loop of its own per thread
// keeps the threads from contending for one scheduler queue and one reactor,
// and from waking each other for every completed operation. The first loop
// also carries the daemon's long-running tasks; the server spreads the
// connections over all of them.
class Runtime {
 public:
  Runtime() {
    const unsigned threads = cpu_budget::usable_cpus();
    for (unsigned i = 0; i < threads; ++i) {
      loops_.push_back(std::make_unique<Loop>());
      contexts_.push_back(&loops_.back()->io);
    }
  }
  void start() {
    for (auto& loop : loops_) {
      asio::co_spawn(loop->io, keep_near_deadline(), asio::detached);
      workers_.emplace_back([ctx = &loop->io] { ctx->run(); });
    }
  }
  asio::io_context& io() { return loops_.front()->io; }
  const std::vector<asio::io_context*>& contexts() const { return contexts_; }

 private:
  // Requests arm far deadlines (an hour for the pass-through). A loop
  // reprograms its timer, at a system call each time, whenever a new deadline
  // becomes its earliest; with a nearer one always queued, a request's
  // deadline hardly ever is.
  static asio::awaitable<void> keep_near_deadline() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      timer.expires_after(std::chrono::seconds(10));
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  struct Loop {
    // one thread runs each loop
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<asio::io_context*> contexts_;
  std::vector<std::thread> workers_;
};

// The daemon's long-running tasks; whichever finishes first ends the daemon.
class Tasks {
 public:
  using Body = std::function<asio::awaitable<crv::Status>()>;
  struct Finished {
    std::string source;
    crv::Status result;
  };

  explicit Tasks(asio::io_context& io) : io_(io), state_(std::make_shared<State>()) {}

  // Starts a task on its own strand; `source` names it in "shutdown initiated".
  void start(std::string source, Body body) {
    auto state = state_;
    asio::co_spawn(asio::make_strand(io_), std::move(body),
                   [state, source](std::exception_ptr panic, crv::Status result) {
                     if (panic) {
                       std::string what = "unknown panic";
                       try {
                         std::rethrow_exception(panic);
                       } catch (const std::exception& e) {
                         what = e.what();
                       } catch (...) {
                       }
                       result = crv::fail("task join failed: " + what);
                     }
                     std::lock_guard lock(state->mutex);
                     state->finished.push_back({source, std::move(result)});
                     state->changed.notify_all();
                   });
  }

  Finished wait_first() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->finished.empty(); });
    return state_->finished.front();
  }

  // The record of the task `source`, once it has finished by `deadline`.
  std::optional<Finished> finished(const std::string& source, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    std::optional<Finished> found;
    state_->changed.wait_until(lock, deadline, [&] {
      for (const auto& f : state_->finished) {
        if (f.source == source) found = f;
      }
      return found.has_value();
    });
    return found;
  }

  // True when the task `source` has finished by `deadline`.
  bool wait_for(const std::string& source, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_until(lock, deadline, [&] {
      for (const auto& f : state_->finished)
        if (f.source == source) return true;
      return false;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Finished> finished;
  };
  asio::io_context& io_;
  std::shared_ptr<State> state_;
};

// Registers for SIGTERM and SIGINT, waits for the first, marks the child as
// stopping and raises the flag. A daemon that cannot watch for its stop
// signals cannot be stopped cleanly, so that is an error, not a clean end.
asio::awaitable<crv::Status> signal_watcher(std::shared_ptr<asio::signal_set> signals, Shutdown shutdown,
                                            ChildStatusHandle status) {
  boost::system::error_code ec;
  signals->add(SIGTERM, ec);
  if (ec) {
    logging::error(kTarget, "failed to install SIGTERM handler", {{"err", logging::DebugText{ec.message()}}});
    co_return crv::wrap("failed to install SIGTERM handler", crv::Error(ec.message()));
  }
  signals->add(SIGINT, ec);
  if (ec) {
    logging::error(kTarget, "failed to install SIGINT handler", {{"err", logging::DebugText{ec.message()}}});
    co_return crv::wrap("failed to install SIGINT handler", crv::Error(ec.message()));
  }
  int signal_number = co_await signals->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return crv::wrap("signal watcher failed", crv::Error(ec.message()));
  logging::info(kTarget, signal_number == SIGTERM ? "SIGTERM received" : "SIGINT received");
  status.record_stopping();
  shutdown->raise();
  co_return crv::Status{};
}

crv::Status run(Runtime& runtime) {
  auto config = Config::from_env();
  if (!config) return tl::unexpected(config.error());
  logging::info(kTarget, "corvaned starting",
                {{"python_cmd", config->python_cmd.string()},
                 {"backend_dir", config->backend_dir.string()},
                 {"backend_port", std::uint64_t{config->backend_port}},
                 {"public", config->public_url()}});

  // changes the process environment: before the runtime's threads exist
  std::string token = service_token::mint();
  logging::info(kTarget, "service token minted", {{"token_len", std::uint64_t{token.size()}}});

  Shutdown shutdown = ShutdownFlag::create();
  ChildStatusHandle status(config->backend_port, config->public_url(), config->python_cmd.string(),
                           config->backend_dir.string(), config->frozen_backend);
  // kept for the life of the process, so a second stop signal is absorbed
  // rather than ending the daemon before it has stopped its backend
  auto signals = std::make_shared<asio::signal_set>(runtime.io());

  runtime.start();
  Tasks tasks(runtime.io());
  tasks.start("child", [cfg = *config, token, status, shutdown] {
    return child::supervise(cfg, token, status, shutdown);
  });
  auto state = AppState::create(*config, token, status);
  tasks.start("server", [state, shutdown, loops = runtime.contexts()] {
    return server::serve(state, shutdown, graph::routes(), loops);
  });
  tasks.start("pulse_scheduler", [state, shutdown] { return pulse_scheduler::run(state, shutdown); });
  tasks.start("signal", [signals, shutdown, status] { return signal_watcher(signals, shutdown, status); });

  auto first = tasks.wait_first();
  // Only the signal watcher raises the flag before this point, and it ends
  // right after; a task that ended because of the flag is not the cause.
  if (shutdown->raised() && first.source != "signal") {
    if (auto signal = tasks.finished("signal", std::chrono::steady_clock::now() + 1s)) first = *signal;
  }
  logging::info(kTarget, "shutdown initiated", {{"source", first.source}});
  shutdown->raise();
  // The supervisor stops the backend (SIGTERM, then SIGKILL after 10 s); give
  // it that long so no orphaned backend keeps its port after we are gone.
  if (first.source != "child") tasks.wait_for("child", std::chrono::steady_clock::now() + child::kStopGrace + 1s);
  // The scheduler notes the flag at once; its line comes before the exit line.
  if (first.source != "pulse_scheduler") tasks.wait_for("pulse_scheduler", std::chrono::steady_clock::now() + 1s);
  return first.result;
}

}  // namespace
}  // namespace corvaned

int main() {
  using namespace corvaned;
  crv::limit_heap_arenas();
  // a vanished reader of our output or of a socket must not kill the daemon
  ::signal(SIGPIPE, SIG_IGN);
  if (!logging::init_logging()) fatal("failed to set global default subscriber");
  std::optional<Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception&) {
    fatal("Failed building the Runtime");
  }
  // the store scans' data-parallel pool gets the same CPUs as the loops
  tbb::global_control scan_workers(tbb::global_control::max_allowed_parallelism, cpu_budget::usable_cpus());
  crv::Status result;
  try {
    result = run(*runtime);
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  int code = 0;
  if (result) {
    logging::info("corvaned", "corvaned exited cleanly");
  } else {
    logging::error("corvaned", "corvaned exited with error", {{"error", result.error().outermost()}});
    code = 1;
  }
  // Tasks still running are dropped where they stand; nothing is unwound.
  std::fflush(nullptr);
  std::_Exit(code);
}
