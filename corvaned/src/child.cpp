/*
 * Runs the backend as a child process and restarts it when it fails. supervise() spawns the child,
 * starts detached tasks that read its two pipes, wait for its exit and probe its readiness, then
 * sleeps on one Wakeup. The readers and the exit watcher store their result in the shared Running
 * record first and notify afterwards, so the supervisor rechecks that record after each wake-up.
 * None of this state is locked: it relies on every task running on the supervisor's strand, which
 * is why the shutdown callback posts to it. A clean exit or a shutdown ends the loop; a failure
 * leads to a growing pause and a new child, until too many crashes fall within the window.
 */
#include "corvaned/child.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <limits>
#include <memory>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "corvaned/logging.hpp"
#include "process.hpp"
#include "text.hpp"

// Passed to posix_spawnp in exit_status_failure(); POSIX leaves the declaration of this variable
// to the program.
extern char** environ;

namespace corvaned::child {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using logging::DebugText;

namespace {

constexpr std::string_view kTarget = "corvaned::child";

// Wakes the supervisor when anything it watches changes. Lives on the
// supervisor's strand; a notification that arrives while nobody waits is kept.
class Wakeup {
 public:
  explicit Wakeup(asio::any_io_executor executor) : timer_(executor) {}
  // The flag is set before the cancel because cancelling a timer nobody waits on leaves no trace;
  // the flag lets the next wait_until() return at once.
  void notify() {
    pending_ = true;
    timer_.cancel();
  }
  // Returns on a notification or at the deadline without saying which. Several notifications
  // before a wait merge into one, and one may be left over from an earlier event, so callers loop
  // and test their own condition again.
  asio::awaitable<void> wait_until(Clock::time_point deadline) {
    if (!pending_) {
      timer_.expires_at(deadline);
      boost::system::error_code ec;
      // A cancel completes the wait with an error code; redirecting it keeps an ordinary wake-up
      // from being thrown as an exception.
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    pending_ = false;
  }
  asio::awaitable<void> wait() { co_await wait_until(Clock::time_point::max()); }

 private:
  asio::steady_timer timer_;
  bool pending_ = false;
};

// One running child and the tasks that watch it; shared with those tasks.
struct Running {
  pid_t pid = 0;
  std::shared_ptr<Wakeup> wakeup;
  // Two layers: an empty optional means the wait is still going on, a Result holding an error
  // means the wait itself failed, and a Result holding a value is the raw wait status.
  std::optional<crv::Result<int>> exit;  // set once the child is reaped
  // The parent's ends of the child's pipes. Each descriptor owns its file descriptor and closes it
  // when destroyed, at the latest with the last reference to this record.
  std::unique_ptr<asio::posix::stream_descriptor> out, err;
  // Set by tail() as its last act on the stream; drain_readers() may leave a stream alone once its
  // flag is true.
  bool out_done = false, err_done = false;
};

// The readiness probe's handle: the supervisor aborts it on exit or shutdown.
struct Probe {
  // Stays true once set. The probe coroutine tests it after each attempt and before each new one,
  // so an aborted probe cannot report a child as ready.
  bool aborted = false;
  // Set only while an attempt is running; probe_once() clears it when it finishes.
  std::shared_ptr<asio::ip::tcp::socket> socket;
  std::shared_ptr<asio::steady_timer> timer;
  // Cuts short whatever the probe is waiting for: closing the socket fails a pending connect,
  // write or read, and cancelling the timer ends the pause between attempts. Both pointers may
  // still be null if the probe has not got that far.
  void abort() {
    aborted = true;
    if (socket) {
      boost::system::error_code ignored;
      socket->close(ignored);
    }
    if (timer) timer->cancel();
  }
};

// now + `delay`, saturating instead of overflowing for absurdly long settings
Clock::time_point deadline_after(std::chrono::seconds delay) {
  auto now = Clock::now();
  // The comparison is made in whole seconds, so `delay` is not converted to the clock's finer
  // unit, where a huge value would overflow, until it is known to fit.
  auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  if (delay >= room) return Clock::time_point::max();
  return now + delay;
}

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The result is stored before the notification, so the supervisor finds `exit` filled when it
// wakes. The shared pointer keeps the record alive while this detached task waits.
asio::awaitable<void> watch_exit(std::shared_ptr<Running> child) {
  auto executor = co_await asio::this_coro::executor;
  child->exit = co_await process::wait_exit(executor, child->pid);
  child->wakeup->notify();
}

// Logs one line and, when a status handle is given, adds it to the stderr tail. Invalid UTF-8 is
// replaced first because the tail ends up in a JSON snapshot, and the JSON library by default
// refuses to serialise such strings.
void log_line(std::string_view label, const std::string& raw, std::optional<ChildStatusHandle>& status) {
  std::string line = raw;
  if (!text::is_valid_utf8(raw)) {
    logging::warn(kTarget, std::string(label) + " read error: stream did not contain valid UTF-8");
    line = text::to_utf8_lossy(raw);
  }
  logging::info(kTarget, std::string(label) + ": " + line);
  if (status) status->push_stderr(std::move(line));
}

// Reads one pipe until it ends, fails or is closed by drain_readers(). supervise() passes a status
// handle for stderr only, so stdout lines are logged but do not enter the tail.
asio::awaitable<void> tail(std::shared_ptr<Running> child, bool is_stderr, std::optional<ChildStatusHandle> status) {
  std::string_view label = is_stderr ? "child.stderr" : "child.stdout";
  auto& stream = is_stderr ? child->err : child->out;
  LineSplitter splitter;
  std::array<char, 8192> buffer;
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await stream->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    // Bytes are handled before the error is looked at, so data delivered together with an end or
    // error is not lost.
    if (n > 0) {
      for (auto& line : splitter.feed(std::string_view(buffer.data(), n))) log_line(label, line, status);
    }
    if (ec) {
      // End of file and the two errors that follow from closing the descriptor are normal ways to
      // stop, so they are not logged.
      if (ec != asio::error::eof && ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor)
        logging::warn(kTarget, std::string(label) + " read error: " + ec.message());
      break;
    }
  }
  // The child may end without a final newline; the unfinished rest is still logged as a line.
  if (auto last = splitter.finish()) log_line(label, *last, status);
  (is_stderr ? child->err_done : child->out_done) = true;
  child->wakeup->notify();
}

using ProbeAnswer = std::variant<unsigned, std::string>;  // HTTP status, or the request's error

// One GET with a 2-second limit on connecting, sending and reading the head.
asio::awaitable<ProbeAnswer> probe_once(std::shared_ptr<Probe> probe, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<asio::ip::tcp::socket>(executor);
  auto limit = std::make_shared<asio::steady_timer>(executor);
  // Published so that Probe::abort() can close the socket in the middle of this attempt.
  probe->socket = socket;
  // shared: the limit's handler may run after this attempt has finished
  auto timed_out = std::make_shared<bool>(false);
  limit->expires_after(2s);
  // The handler holds its own references to the socket and the flag, so both outlive the coroutine
  // if it runs late. An error code here means the timer was cancelled because the attempt finished
  // in time.
  limit->async_wait([socket, timed_out](boost::system::error_code ec) {
    if (ec) return;
    *timed_out = true;
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  // Every way out after this point goes through here: the limit is cancelled, the socket closed
  // and the probe's reference dropped, so a later abort() has no stale socket to act on.
  auto finish = [&](ProbeAnswer answer) {
    limit->cancel();
    boost::system::error_code ignored;
    socket->close(ignored);
    probe->socket.reset();
    return answer;
  };
  // When the limit closed the socket, the pending operation reports a cancellation; the flag turns
  // that into a readable timeout message.
  auto failure = [&](const char* what, boost::system::error_code ec) {
    return finish(std::string(what) + ": " + (*timed_out ? std::string("operation timed out") : ec.message()));
  };

  boost::system::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  co_await socket->async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  // The flag is tested as well as the error because the limit may fire just as the operation
  // succeeds, leaving no error but a closed socket.
  if (ec || *timed_out) co_return failure("error connecting", ec);
  std::string request = "GET /readyz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  co_await asio::async_write(*socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec || *timed_out) co_return failure("error sending request", ec);
  std::string head;
  // Reads up to the blank line that ends the head. The buffer is capped at 64 KiB, so a peer that
  // never sends a blank line produces an error instead of unbounded growth. Body bytes that arrive
  // along with the head are ignored.
  co_await asio::async_read_until(*socket, asio::dynamic_buffer(head, 64 * 1024), "\r\n\r\n",
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec || *timed_out) co_return failure("error reading response", ec);
  // "HTTP/1.1 200 OK"
  unsigned status = 0;
  // The size test comes before head[8] is read. In "HTTP/1.1 200 OK" index 8 is the space and
  // indexes 9 to 11 are the digits.
  if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12 || head[8] != ' ')
    co_return finish(std::string("invalid HTTP response"));
  for (std::size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') co_return finish(std::string("invalid HTTP status"));
    // For "200" the value goes 2, 20, 200.
    status = status * 10 + static_cast<unsigned>(head[i] - '0');
  }
  co_return finish(status);
}

// Repeats probe_once() until a 2xx answer, the deadline or an abort. Connection errors and other
// statuses both count as not ready yet. Reaching the deadline only ends the probing: the child
// keeps running and its recorded state is left unchanged.
asio::awaitable<void> await_child_ready(std::shared_ptr<Probe> probe, std::uint16_t port, std::chrono::seconds deadline,
                                        ChildStatusHandle status) {
  auto executor = co_await asio::this_coro::executor;
  auto started = Clock::now();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/readyz";
  probe->timer = std::make_shared<asio::steady_timer>(executor);
  std::uint32_t attempts = 0;
  while (!probe->aborted) {
    // Checked between attempts only, so the last attempt and pause can run past the deadline by
    // their own length.
    if (Clock::now() - started >= deadline) {
      logging::warn(kTarget, "ready-probe: deadline exceeded; child never reported ready",
                    {{"url", url},
                     {"elapsed_secs", static_cast<std::uint64_t>(ms_since(started) / 1000)}});
      co_return;
    }
    ++attempts;
    auto answer = co_await probe_once(probe, port);
    // The child may have exited while the request was under way; returning here keeps a late
    // answer from being recorded for it.
    if (probe->aborted) co_return;
    if (auto* code = std::get_if<unsigned>(&answer)) {
      if (*code >= 200 && *code <= 299) {
        logging::info(kTarget, "python child reported ready",
                      {{"url", url},
                       {"elapsed_ms", static_cast<std::uint64_t>(ms_since(started))},
                       {"attempts", std::uint64_t{attempts}}});
        status.record_ready();
        co_return;
      }
      logging::debug(kTarget, "ready-probe: child not ready yet",
                     {{"url", url}, {"status", std::uint64_t{*code}}, {"attempts", std::uint64_t{attempts}}});
    } else {
      logging::debug(kTarget, "ready-probe: transient error",
                     {{"url", url}, {"attempts", std::uint64_t{attempts}}, {"error", std::get<std::string>(answer)}});
    }
    // Pauses are 250 ms after the first attempt, 500 ms after the second and 1 s after each later
    // one. An abort cancels the timer, and the loop condition then ends the probe.
    probe->timer->expires_after(probe_pause(attempts));
    boost::system::error_code ec;
    co_await probe->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Waits for both output readers, at most until `limit`; then stops reading
// whatever is still open, so a grandchild holding the pipes cannot stall us.
asio::awaitable<void> drain_readers(std::shared_ptr<Running> child, std::chrono::steady_clock::duration limit) {
  auto until = Clock::now() + limit;
  while (!(child->out_done && child->err_done) && Clock::now() < until) co_await child->wakeup->wait_until(until);
  boost::system::error_code ignored;
  // Closing makes the pending read fail, after which tail() logs its remaining partial line and
  // sets its flag. The loop below waits for that, so no reader is still adding lines when the
  // caller moves on.
  if (!child->out_done) child->out->close(ignored);
  if (!child->err_done) child->err->close(ignored);
  while (!(child->out_done && child->err_done)) co_await child->wakeup->wait_until(Clock::now() + 100ms);
}

void send_signal(Running& child, int sig) {
  if (child.exit) return;  // reaped: the pid may belong to someone else now
  ::kill(child.pid, sig);
}

// Asks with SIGTERM, waits up to kStopGrace, then turns to SIGKILL, and returns a raw wait status.
// If the child had already exited when shutdown was noticed, no signal is sent and its real status
// comes back at once.
asio::awaitable<int> stop_child(std::shared_ptr<Running> child) {
  send_signal(*child, SIGTERM);
  auto until = Clock::now() + kStopGrace;
  while (!child->exit && Clock::now() < until) co_await child->wakeup->wait_until(until);
  // The outer test asks whether the wait has ended, the inner one whether it gave a status; hence
  // the double dereference.
  if (child->exit && *child->exit) co_return **child->exit;
  if (child->exit) {
    logging::error(kTarget, "child wait errored after SIGTERM; killing", {{"error", child->exit->error().full()}});
  } else {
    logging::warn(kTarget, "child did not exit within 10s of SIGTERM; sending SIGKILL");
  }
  send_signal(*child, SIGKILL);
  while (!child->exit) co_await child->wakeup->wait();
  if (*child->exit) co_return **child->exit;
  // The wait failed, so no real status exists; a made-up failure status stands in for it.
  co_return exit_status_failure();
}

crv::Result<std::shared_ptr<Running>> spawn_child(const Config& config, const std::string& token,
                                                  asio::any_io_executor executor, std::shared_ptr<Wakeup> wakeup) {
  auto command = child_command(config);
  process::SpawnSpec spec;
  spec.program = command.front();
  // child_command() returns at least the program name, so front() and begin() + 1 are valid.
  spec.args.assign(command.begin() + 1, command.end());
  spec.cwd = config.backend_dir;
  spec.env = child_environment(config, token, process::current_environment());
  auto spawned = process::spawn(spec);
  if (!spawned) {
    std::string context = config.frozen_backend
                              ? "failed to spawn frozen backend binary `" + config.python_cmd.string() + "` in " +
                                    config.backend_dir.string()
                              : "failed to spawn python child `" + config.python_cmd.string() +
                                    " -m backend.main` in " + config.backend_dir.string();
    return crv::wrap(context, spawned.error());
  }
  auto child = std::make_shared<Running>();
  child->pid = spawned->pid;
  child->wakeup = std::move(wakeup);
  // From here the descriptors own the two pipe ends returned by the spawn and do their reads on
  // the supervisor's executor.
  child->out = std::make_unique<asio::posix::stream_descriptor>(executor, spawned->stdout_fd);
  child->err = std::make_unique<asio::posix::stream_descriptor>(executor, spawned->stderr_fd);
  return child;
}

}  // namespace

// A frozen backend is a program of its own and runs without arguments; otherwise the configured
// interpreter is started with "-m backend.main".
std::vector<std::string> child_command(const Config& config) {
  std::vector<std::string> command{config.python_cmd.string()};
  if (!config.frozen_backend) {
    command.emplace_back("-m");
    command.emplace_back("backend.main");
  }
  return command;
}

// Starts from `base` and lays the daemon's settings over it. For a frozen backend the listed
// Python and Conda variables are dropped first, so the surrounding Python setup does not reach it.
std::vector<std::string> child_environment(const Config& config, const std::string& service_token,
                                           const std::vector<std::string>& base) {
  // An entry without '=' counts as a name in full, since substr accepts npos as a length.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  static const char* const kFrozenStrip[] = {"PYTHONHOME",      "PYTHONPATH",  "PYTHONSTARTUP",     "PYTHONOPTIMIZE",
                                             "PYTHONDONTWRITEBYTECODE", "VIRTUAL_ENV", "CONDA_DEFAULT_ENV",
                                             "CONDA_PREFIX",    "CONDA_EXE",   "CONDA_PYTHON_EXE"};
  for (const auto& entry : base) {
    if (config.frozen_backend) {
      std::string name = name_of(entry);
      bool strip = false;
      for (const char* s : kFrozenStrip) strip = strip || name == s;
      if (strip) continue;
    }
    env.push_back(entry);
  }
  // Replaces the first entry of that name in place and erases further ones, so a duplicate cannot
  // compete with the new value. With PORT=1, A=2, PORT=3 in the list, setting PORT to 8000 leaves
  // PORT=8000, A=2.
  auto set = [&](const std::string& name, const std::string& value) {
    std::string entry = name + "=" + value;
    bool replaced = false;
    for (auto it = env.begin(); it != env.end();) {
      if (name_of(*it) == name) {
        if (!replaced) {
          *it = entry;
          replaced = true;
          ++it;
        } else {
          it = env.erase(it);
        }
      } else {
        ++it;
      }
    }
    if (!replaced) env.push_back(entry);
  };
  std::string backend_port = std::to_string(config.backend_port);
  set("CORVANE_ENV", "production");
  set("BIND_ADDRESS", "127.0.0.1");
  set("CORVANE_BACKEND_PORT", backend_port);
  set("PORT", backend_port);
  set("INTERNAL_API_BASE_URL", "http://127.0.0.1:" + backend_port);
  set("CORVANE_SERVICE_TOKEN", service_token);
  set("INTERNAL_EVENT_URL", "http://127.0.0.1:" + std::to_string(config.port) + "/_internal/events");
  set("STORAGE_DIR", config.storage_dir.string());
  // The optional settings are written only when configured; otherwise an entry inherited from
  // `base` stays as it is.
  if (config.zentha_path) set("ZENTHA_PATH", config.zentha_path->string());
  if (config.ontology_path) set("ONTOLOGY_PATH", config.ontology_path->string());
  if (!config.jwt_secret.empty()) set("JWT_SECRET", config.jwt_secret);
  if (config.cors_origins) set("CORS_ORIGINS", *config.cors_origins);
  return env;
}

// Prints the raw wait status, not the exit code: a child that exits with code 3 shows up as 768,
// which is 3 * 256.
std::string format_exit_status(int wait_status) {
  return "ExitStatus(unix_wait_status(" + std::to_string(wait_status) + "))";
}

// Returns the number of crashes in the window, the new one included. With a window of 60 s and
// crashes at 0, 30 and 70 s, the third call drops the first (age 70) and returns 2. A crash
// exactly as old as the window still counts.
std::size_t CrashHistory::record(Clock::time_point now, std::chrono::seconds window) {
  crashes_.push_back(now);
  while (!crashes_.empty()) {
    auto age = now - crashes_.front();
    // A time earlier than the stored crash gives a negative age, which is treated as zero.
    if (age < Clock::duration::zero()) age = Clock::duration::zero();
    if (age <= window) break;
    crashes_.pop_front();
  }
  return crashes_.size();
}

// Doubles the pause up to `max`: with a maximum of 30 s, 8 becomes 16, and 16 becomes 30. Values
// whose double would not fit go straight to `max`.
std::chrono::seconds next_backoff(std::chrono::seconds current, std::chrono::seconds max) {
  auto doubled = current.count() > std::numeric_limits<std::chrono::seconds::rep>::max() / 2
                     ? max
                     : std::chrono::seconds(current.count() * 2);
  return std::min(doubled, max);
}

std::chrono::milliseconds probe_pause(std::uint32_t attempt) {
  if (attempt <= 1) return 250ms;
  if (attempt == 2) return 500ms;
  return 1000ms;
}

// Returns the lines completed by this chunk and keeps the rest in pending_ for the next call.
// Feeding "ab\r\ncd" returns "ab" and keeps "cd". Empty lines are returned too.
std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  for (;;) {
    auto newline = bytes.find('\n');
    if (newline == std::string_view::npos) break;
    pending_.append(bytes.substr(0, newline));
    bytes.remove_prefix(newline + 1);
    // Done after the append, so a "\r\n" split between two chunks is still recognised. One '\r' at
    // most is removed.
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    lines.push_back(std::move(pending_));
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    pending_.clear();
  }
  pending_.append(bytes);
  // Over-long lines are cut into pieces so one chatty line cannot grow the buffer.
  std::size_t offset = 0;
  // Afterwards pending_ is shorter than kMaxLine. A rest of two and a half times that length gives
  // two full pieces and keeps the half.
  while (pending_.size() - offset >= kMaxLine) {
    lines.emplace_back(std::string_view(pending_).substr(offset, kMaxLine));
    offset += kMaxLine;
  }
  if (offset != 0) pending_ = pending_.substr(offset);
  return lines;
}

// Call it once the stream has ended: it hands out the unterminated last line, if there is one, and
// leaves the splitter empty.
std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string last = std::move(pending_);
  pending_.clear();
  return last;
}

// Gets a genuine wait status for a failed process by running `false` and reaping it, which blocks
// the calling thread for that moment. If that does not work it returns 256, the encoding of exit
// code 1 (1 << 8).
int exit_status_failure() {
  pid_t pid = 0;
  char name[] = "false";
  char* argv[] = {name, nullptr};
  if (::posix_spawnp(&pid, "false", nullptr, nullptr, argv, environ) != 0) return 256;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt waitpid before the process is reaped; in that case the wait is
    // repeated.
    if (errno != EINTR) return 256;
  }
  return status;
}

asio::awaitable<crv::Status> supervise(Config config, std::string service_token, ChildStatusHandle status,
                                       Shutdown shutdown) {
  auto executor = co_await asio::this_coro::executor;
  auto wakeup = std::make_shared<Wakeup>(executor);
  // The callback runs on whichever thread raises the flag, while Wakeup belongs to this strand, so
  // the notification is posted. The captured pointer keeps the Wakeup valid if shutdown comes
  // after this coroutine has ended.
  shutdown->on_raise([executor, wakeup] { asio::post(executor, [wakeup] { wakeup->notify(); }); });

  CrashHistory history;
  auto backoff = config.restart_initial_backoff;
  for (;;) {
    if (shutdown->raised()) {
      logging::info(kTarget, "supervise: shutdown requested before spawn; exiting");
      co_return crv::Status{};
    }
    auto spawned = spawn_child(config, service_token, executor, wakeup);
    if (!spawned) co_return tl::unexpected(spawned.error());
    auto child = *spawned;
    logging::info(kTarget, "python child started",
                  {{"pid", static_cast<std::uint64_t>(child->pid)}, {"port", std::uint64_t{config.backend_port}}});
    // Recorded before the probe starts, because record_ready() moves the state to Ready only from
    // Starting.
    status.record_spawn(static_cast<std::uint32_t>(child->pid));

    asio::co_spawn(executor, tail(child, false, std::nullopt), asio::detached);
    asio::co_spawn(executor, tail(child, true, status), asio::detached);
    asio::co_spawn(executor, watch_exit(child), asio::detached);
    // Each child gets its own probe handle, so aborting the old probe does not affect the next
    // child's.
    auto probe = std::make_shared<Probe>();
    asio::co_spawn(executor, await_child_ready(probe, config.backend_port, config.child_ready_timeout, status),
                   asio::detached);

    // a raised flag wins over an exit seen at the same wake-up
    while (!shutdown->raised() && !child->exit) co_await wakeup->wait();
    probe->abort();

    if (shutdown->raised()) {
      logging::info(kTarget, "supervise: shutdown signal received; stopping child");
      int drain_status = co_await stop_child(child);
      co_await drain_readers(child, kPipeDrainLimit);
      logging::info(kTarget, "supervise: child drained after shutdown",
                    {{"drain_status", format_exit_status(drain_status)}});
      status.record_exit(drain_status);
      co_return crv::Status{};
    }

    // The child is gone, but its last output may still be in the pipes; draining first puts those
    // lines into the log and the tail before the exit is recorded.
    co_await drain_readers(child, kPipeDrainLimit);
    if (!*child->exit) {
      // not reaped, so the pid is still the backend's: do not leave it behind
      ::kill(child->pid, SIGTERM);
      logging::error(kTarget, "waiting on python child failed; giving up", {{"error", child->exit->error().full()}});
      co_return crv::wrap("waiting on python child", child->exit->error());
    }
    int wait_status = **child->exit;
    status.record_exit(wait_status);
    // Exit code 0 counts as a deliberate end: supervision stops without a restart.
    if (wait_status == 0) {
      logging::info(kTarget, "python child exited cleanly", {{"exit_status", format_exit_status(wait_status)}});
      co_return crv::Status{};
    }
    logging::warn(kTarget, "python child exited with failure; restart decision pending",
                  {{"exit_status", format_exit_status(wait_status)}});

    std::size_t crashes = history.record(Clock::now(), config.restart_window);
    // The current crash is already counted, so a limit of 3 allows two restarts within one window
    // and gives up at the third crash.
    if (crashes >= config.restart_max_consecutive) {
      logging::error(kTarget, "python child crash-looping; supervisor bailing",
                     {{"crashes", std::uint64_t{crashes}},
                      {"window_secs", static_cast<std::uint64_t>(config.restart_window.count())}});
      status.record_gave_up();
      co_return crv::fail("python child crashed too many times");
    }
    logging::warn(kTarget, "python child crashed; restarting after backoff",
                  {{"crashes", std::uint64_t{crashes}},
                   {"backoff_secs", static_cast<std::uint64_t>(backoff.count())}});
    // The wait is a loop because a leftover notification can end wait_until() early; only the
    // deadline or shutdown ends the pause.
    auto until = deadline_after(backoff);
    while (!shutdown->raised() && Clock::now() < until) co_await wakeup->wait_until(until);
    if (shutdown->raised()) {
      logging::info(kTarget, "supervise: shutdown during crash-backoff; exiting");
      co_return crv::Status{};
    }
    // Doubled after the wait, so the first restart uses restart_initial_backoff itself.
    backoff = next_backoff(backoff, config.restart_max_backoff);
  }
}

}  // namespace corvaned::child
