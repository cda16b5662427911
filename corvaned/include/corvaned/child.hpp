#pragma once
// Supervision of the agent backend child: spawn, output capture, readiness
// probe, restart with backoff, give-up, and the stop routine.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "corvaned/child_status.hpp"
#include "corvaned/config.hpp"
#include "corvaned/shutdown.hpp"

namespace corvaned::child {

// Runs until shutdown (success), a clean exit of the backend (success), too
// many crashes or a failure to spawn or wait (error). Must run on a strand
// (or a single-threaded executor): its helper tasks share that executor.
boost::asio::awaitable<crv::Status> supervise(Config config, std::string service_token, ChildStatusHandle status,
                                              Shutdown shutdown);

// How long the supervisor waits for the output pipes to close once the child
// has gone (its own children may still hold them).
inline constexpr std::chrono::seconds kPipeDrainLimit{2};
inline constexpr std::chrono::seconds kStopGrace{10};

// ---- pieces exposed for tests ----------------------------------------------

// The environment handed to the child: `base` ("NAME=value" entries) with the
// frozen-backend strip and the daemon's own variables applied.
std::vector<std::string> child_environment(const Config& config, const std::string& service_token,
                                           const std::vector<std::string>& base);
// Program and arguments.
std::vector<std::string> child_command(const Config& config);

// "ExitStatus(unix_wait_status(N))"
std::string format_exit_status(int wait_status);

// Crash history: remembers crash times and forgets those strictly older than the window.
class CrashHistory {
 public:
  // Adds a crash at `now` and returns how many crashes still count.
  std::size_t record(std::chrono::steady_clock::time_point now, std::chrono::seconds window);

 private:
  std::deque<std::chrono::steady_clock::time_point> crashes_;
};

// Twice `current`, capped at `max` (the cap also applies on overflow).
std::chrono::seconds next_backoff(std::chrono::seconds current, std::chrono::seconds max);

// Pause after probe attempt `attempt` (1-based): 250 ms, 500 ms, then 1 s.
std::chrono::milliseconds probe_pause(std::uint32_t attempt);

// Splits a byte stream into lines at line feeds, dropping a carriage return
// before the line feed. A line longer than the limit is cut there.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 1 << 20;
  std::vector<std::string> feed(std::string_view bytes);
  // The last line when the stream did not end with a line feed.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

// A failing wait status: the one of the system's `false` command, or 256.
int exit_status_failure();

}  // namespace corvaned::child
