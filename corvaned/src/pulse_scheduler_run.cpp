// The pulse scheduler task: the periodic timer, the two requests, and the
// shutdown flag watched all along.
#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvaned/pulse_scheduler.hpp"

namespace corvaned::pulse_scheduler {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

// One timer that every wait of the task sleeps on: the flag's callback and a
// finished request both cancel it, and each waiter then looks at what changed.
// Everything here runs on the task's executor (a strand), so looking and
// starting a wait happen with nothing in between.
class Watch : public std::enable_shared_from_this<Watch> {
 public:
  Watch(asio::any_io_executor executor, Shutdown shutdown)
      : executor_(std::move(executor)), shutdown_(std::move(shutdown)), timer_(executor_) {}

  bool raised() const { return shutdown_->raised(); }
  const asio::any_io_executor& executor() const { return executor_; }
  void wake() { timer_.cancel(); }

  // Sleeps until `until`, a wake, or the flag; answers false when the flag is raised.
  asio::awaitable<bool> sleep_until(SteadyClock::time_point until) {
    if (raised()) co_return false;
    timer_.expires_at(until);
    boost::system::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return !raised();
  }

  // Runs `op` beside the task and waits for it or the flag, whichever comes
  // first. When the flag wins, `op` goes on alone until its own time limit.
  template <class T>
  asio::awaitable<std::optional<T>> until_shutdown(asio::awaitable<T> op) {
    struct Outcome {
      std::optional<T> value;
    };
    auto outcome = std::make_shared<Outcome>();
    asio::co_spawn(
        executor_,
        [outcome, self = shared_from_this(), op = std::move(op)]() mutable -> asio::awaitable<void> {
          outcome->value.emplace(co_await std::move(op));
          self->wake();
        },
        asio::detached);
    while (!outcome->value && !raised()) {
      timer_.expires_at(SteadyClock::time_point::max());
      boost::system::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return std::move(outcome->value);
  }

 private:
  asio::any_io_executor executor_;
  Shutdown shutdown_;
  asio::steady_timer timer_;
};

asio::awaitable<std::shared_ptr<Watch>> make_watch(Shutdown shutdown) {
  auto executor = co_await asio::this_coro::executor;
  auto watch = std::make_shared<Watch>(executor, shutdown);
  shutdown->on_raise([weak = std::weak_ptr<Watch>(watch), executor] {
    asio::post(executor, [weak] {
      if (auto w = weak.lock()) w->wake();
    });
  });
  co_return watch;
}

namespace {

void log_event(const LogSink& log, logging::Level level, std::string message, std::vector<logging::Field> fields = {}) {
  log(LogEvent{level, std::move(message), std::move(fields)});
}

}  // namespace

asio::awaitable<std::optional<crv::Status>> tick(Backend& backend, LastSeen& table, const LogSink& log, Watch& watch) {
  const Clock::time_point now = Clock::now();

  const std::string list_url = backend.base_url + std::string(kListPath);
  auto reply = co_await watch.until_shutdown(backend.get(std::string(kListPath), kListTimeout));
  if (!reply) co_return std::nullopt;
  if (!*reply) co_return crv::Status(tl::unexpected(reply->error()));
  if (is_error_status((*reply)->status)) co_return crv::Status(crv::fail(status_error((*reply)->status, list_url)));
  auto triggers = read_trigger_list((*reply)->body);
  if (!triggers) co_return crv::Status(crv::wrap("error decoding response body", triggers.error()));

  for (Step& step : plan_poll(*triggers, now, table)) {
    if (auto* event = std::get_if<LogEvent>(&step)) {
      log(*event);
      continue;
    }
    const std::string& id = std::get<Fire>(step).trigger_id;
    if (watch.raised()) co_return std::nullopt;
    const std::string path = fire_path(id);
    const std::string url = backend.base_url + path;
    auto status = co_await watch.until_shutdown(backend.post_json(path, fire_body(id, Clock::now()), kFireTimeout));
    if (!status) co_return std::nullopt;
    if (!*status) {
      log_event(log, logging::Level::Error, "CronTrigger fire failed",
                {{"trigger_id", id}, {"error", status->error().full()}});
    } else if (is_error_status(**status)) {
      log_event(log, logging::Level::Error, "CronTrigger fire failed",
                {{"trigger_id", id}, {"error", status_error(**status, url)}});
    } else {
      log_event(log, logging::Level::Info, "fired CronTrigger", {{"trigger_id", id}});
    }
  }
  co_return crv::Status{};
}

asio::awaitable<void> run_with(Backend backend, Shutdown shutdown, LogSink log, Settings settings) {
  auto watch = co_await make_watch(shutdown);

  if (settings.disabled) {
    log_event(log, logging::Level::Info, "pulse scheduler disabled by CORVANED_PULSE_SCHEDULER=0");
    while (co_await watch->sleep_until(SteadyClock::time_point::max())) {
    }
    co_return;
  }

  const auto interval = std::clamp(settings.interval, std::chrono::seconds{1}, kMaxPollInterval);
  log_event(log, logging::Level::Info, "pulse scheduler started",
            {{"poll_interval_secs", static_cast<std::uint64_t>(interval.count())}});

  LastSeen table;
  auto deadline = SteadyClock::now();  // the first tick is due at once
  while (true) {
    if (SteadyClock::now() < deadline) {
      if (!co_await watch->sleep_until(deadline)) break;
      if (SteadyClock::now() < deadline) continue;  // woken early by a late request's end
    }
    if (watch->raised()) break;
    deadline = next_tick(deadline, interval, SteadyClock::now());

    auto result = co_await tick(backend, table, log, *watch);
    if (!result) break;
    if (!*result) {
      const bool starting = settings.backend_starting && settings.backend_starting();
      log_event(log, starting ? logging::Level::Debug : logging::Level::Warn, "pulse scheduler tick failed",
                {{"error", result->error().full()}});
    }
  }
  log_event(log, logging::Level::Info, "pulse scheduler: shutdown signal received");
}

}  // namespace corvaned::pulse_scheduler
