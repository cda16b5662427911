/*
 * Starts, continues, lists and cancels agent runs on the backend. A run is put on a process-wide
 * list, announced, given a cancel channel and posted; the calling thread then stays in
 * relay_sse_events until the stream ends. Afterwards the channel is closed, the session's status
 * written and the list entry removed, and the closing event goes out last. The list and the cancel
 * channels are shared between threads, which is how a status or cancel command reaches a run that
 * another thread is blocked in.
 */
#include "desktop/agent_dispatch.hpp"

#include <array>
#include <map>
#include <mutex>

#include "desktop/agent_http.hpp"
#include "desktop/params.hpp"
#include "desktop/sse_relay.hpp"
#include "desktop/text.hpp"
#include "zentha/session_log.hpp"

namespace crv::desktop {

namespace sl = zentha::session_log;
using Fail = tl::unexpected<std::string>;

// ---- registries -----------------------------------------------------------

namespace {

// Holds runs in progress rather than runs waiting to start: an entry goes in before the request
// and comes out when the run has ended. Entries are touched only with mu held.
struct TaskQueue {
  std::mutex mu;
  std::vector<DispatchPayload> entries;
};
// The object is never destroyed, so a thread that is still finishing a run during process exit
// finds the mutex intact.
TaskQueue& task_queue() {
  static TaskQueue* q = new TaskQueue();  // lives for the whole process
  return *q;
}

// Allocated once and never freed, for the same reason as the task queue.
CancelRegistry& cancel_channels() {
  static CancelRegistry* registry = new CancelRegistry();
  return *registry;
}

// An absent value becomes an explicit null, so the key is present in the output either way.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Starts from an array value, so an empty list is written as [] and not as null.
Json string_array(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

}  // namespace

// Forms one element of the "running" list that dispatch_status returns.
Json DispatchPayload::to_json() const {
  Json j = Json::object();
  j["task_id"] = task_id;
  j["agent_id"] = agent_id;
  j["session_id"] = session_id;
  j["delegation_depth"] = delegation_depth;
  j["parent_session_id"] = opt_text(parent_session_id);
  j["visited_agent_ids"] = string_array(visited_agent_ids);
  j["session_dir"] = session_dir;
  return j;
}

// Does not look for an entry with the same task id; a second append simply adds another one.
void task_queue_append(const DispatchPayload& payload) {
  auto& q = task_queue();
  std::lock_guard lock(q.mu);
  q.entries.push_back(payload);
}

// Removes every entry with this id; an id that is not listed changes nothing.
void task_queue_remove(const std::string& task_id) {
  auto& q = task_queue();
  std::lock_guard lock(q.mu);
  std::erase_if(q.entries, [&](const DispatchPayload& p) { return p.task_id == task_id; });
}

// Returns a copy, so the caller can build its answer without holding the lock, and later changes
// do not show in it.
std::vector<DispatchPayload> task_queue_snapshot() {
  auto& q = task_queue();
  std::lock_guard lock(q.mu);
  return q.entries;
}

// Each call needs a matching unregister_agent_cancel on every way out of the run; the run commands
// do this on both the failed request and the finished relay.
CancelReceiver register_agent_cancel(const std::string& task_id) {
  return cancel_channels().open(task_id);
}

void unregister_agent_cancel(const std::string& task_id) {
  cancel_channels().close(task_id);
}

// The result becomes "cancelled_local" in the answer of cancel_dispatch.
bool signal_agent_cancel(const std::string& task_id) {
  return cancel_channels().signal(task_id);
}

// ---- shared look-ups ------------------------------------------------------

namespace agent_dispatch {

// Tries the resolved connection, then INTERNAL_API_BASE_URL, then the local port. A candidate that
// is empty after trimming falls through to the next: " / " loses its spaces first and then its
// slash, so nothing is left of it. Trailing slashes must go because "/api" is appended.
std::string resolve_backend_base(connection::ConnectionState* conn, const Environment& env) {
  if (conn) {
    std::string base;
    {
      // The trimmed view points into the shared base_url, so the copy into base has to be made
      // while the lock is held.
      std::lock_guard lock(conn->mu);
      if (conn->resolved) base = std::string(trim_trailing_slashes(trim(conn->resolved->base_url)));
    }
    if (!base.empty()) return base + "/api";
  }
  if (auto v = env.get("INTERNAL_API_BASE_URL")) {
    std::string base(trim_trailing_slashes(trim(*v)));
    if (!base.empty()) return base + "/api";
  }
  return "http://127.0.0.1:" + std::to_string(connection::resolve_backend_port(env)) + "/api";
}

// Text that is not UTF-8 counts as not set; the session directory built from this path is later
// sent as JSON text.
Result<std::filesystem::path> resolve_storage_dir(const Environment& env) {
  auto v = env.get("STORAGE_DIR");
  if (!v || !is_valid_utf8(*v)) return fail("STORAGE_DIR not set");
  return std::filesystem::path(*v);
}

}  // namespace agent_dispatch

// ---- commands -------------------------------------------------------------

namespace {

// Wall-clock seconds, used here only to make session ids for directories the caller supplies.
long long epoch_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// X-Zentha-Store (trimmed; left out when empty or "default") and X-Timezone
// (trimmed; left out when empty).
std::vector<HttpHeader> store_and_zone_headers(const std::optional<std::string>& store,
                                               const std::optional<std::string>& zone) {
  // Values are only trimmed here. One with a control character inside is refused later by
  // open_post_stream, which fails the whole request.
  std::vector<HttpHeader> h;
  if (store) {
    std::string s(trim(*store));
    if (!s.empty() && s != "default") h.push_back({"X-Zentha-Store", s});
  }
  if (zone) {
    std::string z(trim(*zone));
    if (!z.empty()) h.push_back({"X-Timezone", z});
  }
  return h;
}

// Puts either the value into out or the error into err and tells which. Chained with ||, the reads
// stop at the first bad field, so err describes the earliest one in the order of the chain.
template <class T>
bool take(Result<T> r, T& out, Error& err) {
  if (!r) {
    err = r.error();
    return false;
  }
  out = std::move(*r);
  return true;
}

// Optional fields stay empty when not given, so that dispatch_task picks the defaults in one
// place. The fields agent_ids, moderator_id, max_turns, resume, chat_mode, agent_mode and
// instance_id matter only in "round_table" mode.
struct DispatchTaskParams {
  std::string task_id;
  std::string agent_id;
  std::optional<std::uint32_t> delegation_depth;
  std::optional<std::string> parent_session_id;
  std::optional<std::vector<std::string>> visited_agent_ids;
  std::optional<std::uint32_t> max_rounds;
  std::optional<std::string> session_dir;
  std::optional<std::string> mode;
  std::optional<std::vector<std::string>> agent_ids;
  std::optional<std::string> moderator_id;
  std::optional<std::uint32_t> max_turns;
  std::optional<bool> resume;
  std::optional<bool> chat_mode;
  std::optional<bool> agent_mode;
  std::optional<std::string> instance_id;
  std::optional<std::string> store_id;
  std::optional<std::string> user_timezone;
};

Result<DispatchTaskParams> read_dispatch_params(const Json& value) {
  // A field's position in this table is its index in v below (task_id is v[0], user_timezone
  // v[16]), so the table and the reads must be changed together.
  static constexpr std::array<FieldSpec, 17> kFields = {{
      {"task_id", true},      {"agent_id", true},          {"delegation_depth", false}, {"parent_session_id", false},
      {"visited_agent_ids", false}, {"max_rounds", false}, {"session_dir", false},      {"mode", false},
      {"agent_ids", false},   {"moderator_id", false},     {"max_turns", false},        {"resume", false},
      {"chat_mode", false},   {"agent_mode", false},       {"instance_id", false},      {"store_id", false},
      {"user_timezone", false},
  }};
  auto f = read_params_record(value, "struct DispatchTaskParams", kFields);
  if (!f) return tl::unexpected(f.error());
  const auto& v = *f;
  DispatchTaskParams p;
  Error e;
  if (!take(read_string(v[0]), p.task_id, e) || !take(read_string(v[1]), p.agent_id, e) ||
      !take(read_opt_u32(v[2]), p.delegation_depth, e) || !take(read_opt_string(v[3]), p.parent_session_id, e) ||
      !take(read_opt_string_list(v[4]), p.visited_agent_ids, e) || !take(read_opt_u32(v[5]), p.max_rounds, e) ||
      !take(read_opt_string(v[6]), p.session_dir, e) || !take(read_opt_string(v[7]), p.mode, e) ||
      !take(read_opt_string_list(v[8]), p.agent_ids, e) || !take(read_opt_string(v[9]), p.moderator_id, e) ||
      !take(read_opt_u32(v[10]), p.max_turns, e) || !take(read_opt_bool(v[11]), p.resume, e) ||
      !take(read_opt_bool(v[12]), p.chat_mode, e) || !take(read_opt_bool(v[13]), p.agent_mode, e) ||
      !take(read_opt_string(v[14]), p.instance_id, e) || !take(read_opt_string(v[15]), p.store_id, e) ||
      !take(read_opt_string(v[16]), p.user_timezone, e))
    return tl::unexpected(e);
  return p;
}

struct ContinueAgentParams {
  std::string task_id;
  std::string agent_id;
  std::string session_dir;
  std::uint32_t from_round = 0;
  std::optional<std::string> injection;
  std::optional<std::string> session_id;
  std::optional<std::string> store_id;
  std::optional<std::string> user_timezone;
};

// Works like read_dispatch_params, but session_dir and from_round are required: a continuation has
// no default place or round to start from. Here too the table order fixes the indexes used below.
Result<ContinueAgentParams> read_continue_params(const Json& value) {
  static constexpr std::array<FieldSpec, 8> kFields = {{
      {"task_id", true},
      {"agent_id", true},
      {"session_dir", true},
      {"from_round", true},
      {"injection", false},
      {"session_id", false},
      {"store_id", false},
      {"user_timezone", false},
  }};
  auto f = read_params_record(value, "struct ContinueAgentParams", kFields);
  if (!f) return tl::unexpected(f.error());
  const auto& v = *f;
  ContinueAgentParams p;
  Error e;
  if (!take(read_string(v[0]), p.task_id, e) || !take(read_string(v[1]), p.agent_id, e) ||
      !take(read_string(v[2]), p.session_dir, e) || !take(read_u32(v[3]), p.from_round, e) ||
      !take(read_opt_string(v[4]), p.injection, e) || !take(read_opt_string(v[5]), p.session_id, e) ||
      !take(read_opt_string(v[6]), p.store_id, e) || !take(read_opt_string(v[7]), p.user_timezone, e))
    return tl::unexpected(e);
  return p;
}

// Returns once the response head is in, with the body still to be read from the result. The HTTP
// client is tested because a context may have been built without one.
Result<StreamResponse> send(AgentContext& ctx, const std::string& url, const std::vector<HttpHeader>& headers,
                            const Json& body) {
  if (!ctx.http) return fail("state not managed: SharedHttpClient");
  // Copied out of the context so that the stream keeps its own stop test and no reference to ctx;
  // an empty function counts as not stopping.
  auto stop = ctx.stopping;
  return open_post_stream(*ctx.http, url, headers, to_compact(body), [stop] { return stop && stop(); });
}

// Every status other than "completed" is announced as "task:failed", with the actual status in the
// payload. The "error" key appears only for dispatch_task; continue_agent passes false.
void emit_closing(AgentContext& ctx, const DispatchResult& out, bool with_error) {
  Json p = Json::object();
  p["task_id"] = out.task_id;
  p["status"] = out.status;
  p["deliverable_id"] = opt_text(out.deliverable_id);
  if (with_error) p["error"] = opt_text(out.error);
  ctx.events.emit(out.status == "completed" ? "task:completed" : "task:failed", p);
}

}  // namespace

// Blocks until the run has ended. Once the run is listed, the only error answer is for a request
// that got no response head; a run that ends badly after that is a normal answer whose status says
// so.
AgentAnswer dispatch_task(AgentContext& ctx, const Json& params) {
  auto read = read_dispatch_params(params);
  if (!read) return Fail(params_error("dispatch_task", read.error()));
  DispatchTaskParams p = std::move(*read);
  // The id names the session's directory and becomes part of generated session ids, so it is
  // checked before anything is created or listed.
  if (!sl::is_plain_task_id(p.task_id)) return Fail(sl::kInvalidTaskId);

  // 1. Effective values.
  const std::uint32_t depth = p.delegation_depth.value_or(0);
  const std::vector<std::string> visited = p.visited_agent_ids.value_or(std::vector<std::string>{});
  const std::uint32_t max_rounds = p.max_rounds.value_or(8);

  // 2. The session: created here unless the caller names a directory.
  const bool owns_session = !p.session_dir;
  std::string session_id;
  std::string session_dir;
  if (owns_session) {
    auto root = agent_dispatch::resolve_storage_dir(ctx.env);
    if (!root) return Fail(root.error().full());
    auto id = sl::create_session(*root, p.task_id, p.agent_id, depth, p.parent_session_id, visited, max_rounds);
    if (!id) return Fail(id.error().full());
    session_id = *id;
    session_dir = path_text(sl::session_dir(*root, p.task_id));
  } else {
    // With a directory from the caller no session log is created here and no status is written at
    // the end; only an id is made up. Task "t1" at second 1000 gives "ses-t1-1000".
    session_id = "ses-" + p.task_id + "-" + std::to_string(epoch_seconds());
    session_dir = *p.session_dir;
  }

  // 3-5. Listed as running, announced.
  DispatchPayload payload{p.task_id, p.agent_id, session_id, depth, p.parent_session_id, visited, session_dir};
  // Listed before the event goes out, so an interface that asks for the status on hearing
  // "task:dispatched" already finds the run.
  task_queue_append(payload);
  {
    Json ev = Json::object();
    ev["task_id"] = p.task_id;
    ev["agent_id"] = p.agent_id;
    ev["session_id"] = session_id;
    ctx.events.emit("task:dispatched", ev);
  }

  // 6-8. The request.
  const std::string base = agent_dispatch::resolve_backend_base(ctx.conn.get(), ctx.env);
  Json body = Json::object();
  std::string url;
  // The comparison is exact: an absent mode, or one that is not known here, takes the single-agent
  // path below.
  if (p.mode.value_or("single") == "round_table") {
    const std::vector<std::string> agents = p.agent_ids.value_or(std::vector<std::string>{});
    url = base + "/apps/agent/round-table";
    body["task_id"] = p.task_id;
    body["agent_ids"] = string_array(agents);
    // The named moderator wins, then the first of agent_ids, then agent_id. With agent_ids ["a",
    // "b"], agent_id "c" and no moderator_id the result is "a"; with an empty list it is "c".
    body["moderator_id"] = p.moderator_id ? *p.moderator_id : !agents.empty() ? agents.front() : p.agent_id;
    body["session_dir"] = session_dir;
    body["max_turns"] = p.max_turns.value_or(12);
    body["resume"] = p.resume.value_or(false);
    body["chat_mode"] = p.chat_mode.value_or(false);
    body["agent_mode"] = p.agent_mode.value_or(false);
    if (p.instance_id && !p.instance_id->empty()) body["instance_id"] = *p.instance_id;
  } else {
    url = base + "/apps/agent/execute";
    body["task_id"] = p.task_id;
    body["agent_id"] = p.agent_id;
    body["session_id"] = session_id;
    body["delegation_depth"] = depth;
    body["parent_session_id"] = opt_text(p.parent_session_id);
    body["visited_agent_ids"] = string_array(visited);
    body["session_dir"] = session_dir;
    body["max_rounds"] = max_rounds;
  }

  // 9-10. The cancel channel exists before the request leaves.
  CancelReceiver cancel = register_agent_cancel(p.task_id);
  // While waiting for the response head, send watches the stop test but not the cancel channel;
  // the receiver is first used by the relay.
  auto response = send(ctx, url, store_and_zone_headers(p.store_id, p.user_timezone), body);

  // Starts with the status "failed", so the branch below has to fill in only the id and the error.
  DispatchResult outcome;
  if (!response) {
    // A run that never started still ends: off the running list, its session
    // closed as failed, and a closing event for the interface.
    unregister_agent_cancel(p.task_id);
    std::string text = "HTTP request to backend failed: " + response.error().full();
    if (owns_session)
      if (auto root = agent_dispatch::resolve_storage_dir(ctx.env))
        (void)sl::update_session_status(*root, p.task_id, "failed", sl::utc_now_text());
    task_queue_remove(p.task_id);
    outcome.task_id = p.task_id;
    outcome.error = text;
    emit_closing(ctx, outcome, true);
    return Fail(text);
  }

  // 11-16.
  outcome = relay_sse_events(std::move(*response), ctx.events, p.task_id, session_id, p.agent_id, std::move(cancel),
                             ctx.cancel_poll);
  unregister_agent_cancel(p.task_id);
  // The status write is best effort: its result is dropped, and neither the closing event nor the
  // answer depends on it. Without STORAGE_DIR it is skipped.
  if (owns_session)
    if (auto root = agent_dispatch::resolve_storage_dir(ctx.env))
      (void)sl::update_session_status(*root, p.task_id, outcome.status, sl::utc_now_text());
  // Comes before the closing event, so a status query made in response to that event no longer
  // shows this run.
  task_queue_remove(p.task_id);
  emit_closing(ctx, outcome, true);
  return outcome.to_json();
}

// Lists runs in the order they were appended; "running" is an empty array when there are none.
AgentAnswer dispatch_status() {
  Json running = Json::array();
  for (const auto& p : task_queue_snapshot()) running.push_back(p.to_json());
  Json out = Json::object();
  out["running"] = std::move(running);
  return out;
}

// Follows the sequence of dispatch_task for a session that already exists: nothing is created, and
// the directory comes from the caller. If the request fails, its error text is in the answer only,
// not in the closing event.
AgentAnswer continue_agent(AgentContext& ctx, const Json& params) {
  auto read = read_continue_params(params);
  if (!read) return Fail(params_error("continue_agent", read.error()));
  ContinueAgentParams p = std::move(*read);
  if (!sl::is_plain_task_id(p.task_id)) return Fail(sl::kInvalidTaskId);

  // No id is made up here; a missing one goes out as an empty string in the event and in the
  // request alike.
  const std::string session_id = p.session_id.value_or("");
  // The parameters carry no delegation details, so the entry is listed with depth 0, no parent and
  // no visited agents.
  task_queue_append(DispatchPayload{p.task_id, p.agent_id, session_id, 0, std::nullopt, {}, p.session_dir});
  {
    Json ev = Json::object();
    ev["task_id"] = p.task_id;
    ev["agent_id"] = p.agent_id;
    ev["session_id"] = session_id;
    ev["continued_from_round"] = p.from_round;
    ctx.events.emit("task:dispatched", ev);
  }

  const std::string url = agent_dispatch::resolve_backend_base(ctx.conn.get(), ctx.env) + "/apps/agent/continue";
  Json body = Json::object();
  body["task_id"] = p.task_id;
  body["agent_id"] = p.agent_id;
  body["session_id"] = session_id;
  body["session_dir"] = p.session_dir;
  body["from_round"] = p.from_round;
  body["injection"] = opt_text(p.injection);

  CancelReceiver cancel = register_agent_cancel(p.task_id);
  auto response = send(ctx, url, store_and_zone_headers(p.store_id, p.user_timezone), body);
  DispatchResult outcome;
  outcome.task_id = p.task_id;
  if (!response) {
    // Not left listed as running; the interface hears that the run ended.
    unregister_agent_cancel(p.task_id);
    task_queue_remove(p.task_id);
    emit_closing(ctx, outcome, false);
    return Fail("HTTP request to backend /continue failed: " + response.error().full());
  }

  outcome = relay_sse_events(std::move(*response), ctx.events, p.task_id, session_id, p.agent_id, std::move(cancel),
                             ctx.cancel_poll);
  unregister_agent_cancel(p.task_id);
  // The session is found through STORAGE_DIR and the task id, not through the session_dir
  // parameter; without STORAGE_DIR this step is skipped.
  if (auto root = agent_dispatch::resolve_storage_dir(ctx.env))
    (void)sl::update_session_status(*root, p.task_id, outcome.status, sl::utc_now_text());
  task_queue_remove(p.task_id);
  emit_closing(ctx, outcome, false);
  return outcome.to_json();
}

// Signals the local run and asks the backend, each whatever the other gives. Only bad parameters
// make the command fail; otherwise the caller learns from the two flags which side accepted the
// cancel.
AgentAnswer cancel_dispatch(AgentContext& ctx, const Json& params) {
  static constexpr std::array<FieldSpec, 1> kFields = {{{"task_id", true}}};
  auto f = read_params_record(params, "struct CancelDispatchParams", kFields);
  if (!f) return Fail(params_error("cancel_dispatch", f.error()));
  auto task_id = read_string((*f)[0]);
  if (!task_id) return Fail(params_error("cancel_dispatch", task_id.error()));

  const bool local = signal_agent_cancel(*task_id);
  // The id is not checked for plain form here, so it is encoded to stay one path segment: "a/b"
  // becomes "a%2Fb".
  const std::string url = agent_dispatch::resolve_backend_base(ctx.conn.get(), ctx.env) + "/apps/workflows/" +
                          encode_path_segment(*task_id) + "/cancel";
  auto status = post_without_body(url, ctx.cancel_request_limit);
  // Transport failures and answers such as 404 both count as not cancelled by the backend.
  const bool backend = status && *status >= 200 && *status <= 299;

  Json out = Json::object();
  out["task_id"] = *task_id;
  out["cancelled_local"] = local;
  out["cancelled_backend"] = backend;
  return out;
}

}  // namespace crv::desktop
