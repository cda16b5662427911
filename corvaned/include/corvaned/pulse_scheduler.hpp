#pragma once
// The pulse scheduler: polls the backend's trigger list, works out which cron
// triggers fell due since the previous poll, and asks the backend to run each
// of those once.
//
// The decisions are plain functions over values (tested without a network);
// `run_with` does the waiting and the requests through a `Backend`, a pair of
// request functions that the daemon binds to its shared HTTP client.
#include <utility>  // before Asio on g++ 12

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "corvaned/logging.hpp"
#include "corvaned/shutdown.hpp"
#include "cron/schedule.hpp"

namespace corvaned {
class AppState;
}

namespace corvaned::pulse_scheduler {

inline constexpr std::string_view kTarget = "corvaned::pulse_scheduler";
inline constexpr std::string_view kListPath = "/api/pulse/triggers";
inline constexpr std::chrono::seconds kDefaultPollInterval{30};
// Far beyond any sensible interval, and far from overflowing the clocks.
inline constexpr std::chrono::seconds kMaxPollInterval{2'147'483'647};
// Each request is bounded so that a stuck backend cannot stall the scheduler.
inline constexpr std::chrono::seconds kListTimeout{30};
inline constexpr std::chrono::seconds kFireTimeout{150};

using Clock = std::chrono::system_clock;

// --- switch and interval ----------------------------------------------------

// Reads CORVANED_PULSE_SCHEDULER.
bool scheduler_disabled();
// Reads CORVANED_PULSE_POLL_SECS.
std::chrono::seconds poll_interval();
// The same rules on a given value (none: unset or not UTF-8).
bool disabled_by(std::optional<std::string_view> value);
std::chrono::seconds interval_from(std::optional<std::string_view> value);

// --- the trigger list ---------------------------------------------------------

struct PulseTrigger {
  std::string trigger_type;
  std::string trigger_kind;
  std::string trigger_id;
  bool enabled = false;
  std::vector<std::string> expressions;
  nlohmann::json body;
};

// Reads a TriggerListResponse document; any element that does not fit fails the whole list.
[[nodiscard]] crv::Result<std::vector<PulseTrigger>> read_trigger_list(std::string_view document);

bool eligible(const PulseTrigger& trigger);
// body.petiole.hasCronExpression.value, trimmed; none when absent, not text or blank.
std::optional<std::string> cron_expression(const PulseTrigger& trigger);
// Five fields get a seconds field of 0 in front; anything else is parsed trimmed.
[[nodiscard]] crv::Result<cron::Schedule> parse_schedule(std::string_view expression);

// --- one poll's decisions -----------------------------------------------------

// Trigger id -> time of the last poll that looked at it. Never pruned.
using LastSeen = std::unordered_map<std::string, Clock::time_point>;

struct LogEvent {
  logging::Level level = logging::Level::Info;
  std::string message;
  std::vector<logging::Field> fields;
};
struct Fire {
  std::string trigger_id;
};
using Step = std::variant<LogEvent, Fire>;

// Walks the list in order at poll time `now`, updating `table`, and answers what
// to log and whom to fire, in order. A trigger never fires in the poll that
// first sees it, and at most once per poll.
std::vector<Step> plan_poll(const std::vector<PulseTrigger>& triggers, Clock::time_point now, LastSeen& table);

// --- requests -----------------------------------------------------------------

// Percent-encodes everything but ASCII letters, digits, '-', '_' and '~', so the
// text stays one path segment (no '/', no dot segments, no query).
std::string encode_path_segment(std::string_view text);
// "/api/pulse/triggers/CronTrigger/<encoded id>/test"
std::string fire_path(std::string_view trigger_id);
// {"source":"cron","persist":true,"timeout":120,"input":{"fired_at":...,"trigger_id":...}}
std::string fire_body(std::string_view trigger_id, Clock::time_point fired_at);
// "2024-05-01T10:20:30.123456Z"
std::string rfc3339(Clock::time_point when);
// The error text of a failed status: "HTTP status server error (500 Internal Server Error) for url (...)".
std::string status_error(unsigned status, std::string_view url);
bool is_error_status(unsigned status);

// --- the timer ------------------------------------------------------------------

// The deadline after the tick due at `deadline`, handled at `now`: the next
// multiple of `period` after `now`, counted from `deadline`. Ticks missed
// meanwhile are skipped, not delivered in a burst.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point deadline,
                                                std::chrono::steady_clock::duration period,
                                                std::chrono::steady_clock::time_point now);

// --- the task ---------------------------------------------------------------------

struct Reply {
  unsigned status = 0;
  std::string body;
};

// The two requests, each carrying the service token, to base_url + target.
// Their errors are failures to send or to receive, as the HTTP client words
// them ("error sending request for url (...): ...").
struct Backend {
  std::string base_url;  // "http://127.0.0.1:<port>", for error texts
  std::function<boost::asio::awaitable<crv::Result<Reply>>(std::string target, std::chrono::seconds limit)> get;
  // The answer's body is not needed; only its status.
  std::function<boost::asio::awaitable<crv::Result<unsigned>>(std::string target, std::string json_body,
                                                              std::chrono::seconds limit)>
      post_json;
};

using LogSink = std::function<void(const LogEvent&)>;

struct Settings {
  bool disabled = false;
  std::chrono::seconds interval = kDefaultPollInterval;
  // True while the backend is still in its normal start: a failed poll then
  // logs at debug, as the backend is not listening yet. Unset: never.
  std::function<bool()> backend_starting;

  // Reads both variables.
  static Settings from_env();
};

// The scheduler task. Runs until the flag is raised; its coroutine must run on
// a strand (or a single-threaded context): the flag's callback and the
// requests meet it there.
boost::asio::awaitable<void> run_with(Backend backend, Shutdown shutdown, LogSink log, Settings settings);

// Lets the task's waits and requests end early when the flag is raised. It
// registers with the flag once; make it on the task's executor.
class Watch;
boost::asio::awaitable<std::shared_ptr<Watch>> make_watch(Shutdown shutdown);

// The daemon's task: `run_with` over the shared HTTP client and the service
// token of `state`, logging through the daemon's subscriber. Ends (with
// success) once the flag is raised.
boost::asio::awaitable<crv::Status> run(AppState state, Shutdown shutdown);

// One poll: fetch the list, plan, fire. An error ends only this poll. None when
// the flag was raised during a request: the poll stops there.
boost::asio::awaitable<std::optional<crv::Status>> tick(Backend& backend, LastSeen& table, const LogSink& log,
                                                        Watch& watch);

}  // namespace corvaned::pulse_scheduler
