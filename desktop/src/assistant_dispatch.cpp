/*
 * Runs assistant turns against the backend over HTTP and relays the events of each streamed reply
 * to the app's event sink. Starting and continuing a turn both parse their parameters and then
 * share run_turn, which registers the conversation id, opens the stream, lets the relay collect a
 * result and clears the registrations unless the turn waits for approval. Cancelling works from
 * another call: it signals the channel registered under the same id and also tells the backend.
 * The queue of ids and the cancel channels are shared by the whole process.
 */
#include "desktop/assistant_dispatch.hpp"

#include <array>
#include <map>
#include <mutex>

#include "desktop/agent_http.hpp"
#include "desktop/params.hpp"
#include "desktop/text.hpp"

namespace crv::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using Fail = tl::unexpected<std::string>;

// Backend names stand on the left, app names on the right, and the relay drops an event whose name
// is not listed. The right side can't be had by adding a prefix: round_complete becomes
// assistant:round and tool_call_start becomes assistant:tool_start.
constexpr std::array<std::pair<std::string_view, const char*>, 13> kAssistantEvents = {{
    {"token", "assistant:token"},
    {"injection", "assistant:injection"},
    {"suggestions", "assistant:suggestions"},
    {"session_meta", "assistant:session_meta"},
    {"ui_projection", "assistant:ui_projection"},
    {"round_complete", "assistant:round"},
    {"tool_call_start", "assistant:tool_start"},
    {"tool_call_result", "assistant:tool_result"},
    {"tool_call_progress", "assistant:tool_progress"},
    {"tool_call_args_delta", "assistant:tool_args_delta"},
    {"approval_requested", "assistant:approval_requested"},
    {"error", "assistant:error"},
    {"done", "assistant:done"},
}};

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The pointer leads into data and is good only while data stays alive and unchanged. A key that
// holds JSON null still gives a non-null pointer.
const Json* field(const Json& data, const char* key) {
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

// A value of another type counts as missing, so the defaults that callers add with value_or also
// cover null and numbers.
std::optional<std::string> text_field(const Json& data, const char* key) {
  const Json* v = field(data, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// Serves a single stream: out_ and seq_ build up as events arrive and are not reset, so each
// response needs its own relay. The event sink is held by reference and must outlive it.
class AssistantRelay {
 public:
  AssistantRelay(EventSink& events, const std::string& conversation_id) : events_(events) {
    out_.conversation_id = conversation_id;
  }

  AssistantDispatchResult run(StreamResponse response, CancelReceiver cancel, Clock::time_point deadline,
                              std::chrono::milliseconds poll) {
    // The body of a reply outside 200 to 299 is not read as events. The same text goes into the
    // result and to the sink.
    if (response.status < 200 || response.status > 299) {
      std::string text = backend_status_error(response.status);
      out_.error = text;
      emit_error(text);
      return out_;
    }
    if (!response.body) return out_;
    std::string error;
    // handle runs during this call, so out_ is already filled when the stream ends. A cancel then
    // overwrites status and error, while a failed read replaces only the error and keeps a status
    // or answer that came earlier.
    switch (read_sse_stream(*response.body, cancel, deadline, poll, [this](SseEvent ev) { handle(std::move(ev)); },
                            error)) {
      case StreamEnd::Cancelled: cancelled(); break;
      case StreamEnd::Failed: out_.error = std::move(error); break;
      case StreamEnd::Finished: break;
    }
    return out_;
  }

 private:
  void emit_error(const std::string& message) {
    Json p = Json::object();
    p["conversation_id"] = out_.conversation_id;
    p["message"] = message;
    events_.emit("assistant:error", p);
  }

  // The relay makes the closing events itself, first the error and then done, so listeners still
  // see the turn end. Unlike relayed objects, these payloads carry no _seq.
  void cancelled() {
    out_.status = "cancelled";
    out_.error = "Cancelled by user";
    emit_error("Cancelled by user");
    Json p = Json::object();
    p["conversation_id"] = out_.conversation_id;
    p["status"] = "cancelled";
    p["error"] = "Cancelled by user";
    events_.emit("assistant:done", p);
  }

  void handle(SseEvent ev) {
    // Counted before the name is looked up, so an unlisted event uses up a number too: token, an
    // unknown name and done reach the sink as _seq 1 and 3.
    ++seq_;
    const char* name = assistant_event_name(ev.name);
    if (!name) return;
    // An error event does not stop the relay. If done follows, its own error field replaces this
    // text, and a done without one clears it.
    if (ev.name == "error") {
      out_.error = text_field(ev.data, "message").value_or("Unknown error");
    } else if (ev.name == "done") {
      out_.status = text_field(ev.data, "status").value_or("completed");
      out_.answer = text_field(ev.data, "answer");
      const Json* rounds = field(ev.data, "total_rounds");
      out_.total_rounds = std::nullopt;
      // Negative, fractional and non-numeric counts leave total_rounds empty. The mask keeps the
      // low 32 bits, so 4294967297 would be stored as 1.
      if (rounds && (rounds->is_number_unsigned() || (rounds->is_number_integer() && rounds->get<std::int64_t>() >= 0)))
        out_.total_rounds = static_cast<std::uint32_t>(rounds->get<std::uint64_t>() & 0xFFFFFFFFull);
      out_.error = text_field(ev.data, "error");
    }
    Json payload = std::move(ev.data);
    // The number can only be added to an object; other payloads are passed on as they came.
    if (payload.is_object()) payload["_seq"] = seq_;
    events_.emit(name, payload);
  }

  EventSink& events_;
  AssistantDispatchResult out_;
  std::uint64_t seq_ = 0;
};

// ---- registries -------------------------------------------------------------

struct Queue {
  std::mutex mu;
  // Ids in the order their turns began. The same id can stand here more than once, because
  // appending does not look for it first.
  std::vector<std::string> ids;
};
// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
Queue& queue() {
  static Queue q;
  return q;
}

CancelRegistry& channels() {
  static CancelRegistry registry;
  return registry;
}

// ---- commands ---------------------------------------------------------------

struct TurnHeaders {
  std::optional<std::string> store_id;
  std::optional<std::string> staff_id;
  std::optional<std::string> user_timezone;
};

// X-Zentha-Store and X-Staff-Id go as given; the time zone is trimmed.
std::vector<HttpHeader> turn_headers(const TurnHeaders& t) {
  std::vector<HttpHeader> h;
  // The store id "default" is handled like no store at all: the header is left out.
  if (t.store_id && !t.store_id->empty() && *t.store_id != "default") h.push_back({"X-Zentha-Store", *t.store_id});
  if (t.staff_id && !t.staff_id->empty()) h.push_back({"X-Staff-Id", *t.staff_id});
  if (t.user_timezone) {
    std::string z(trim(*t.user_timezone));
    if (!z.empty()) h.push_back({"X-Timezone", z});
  }
  return h;
}

// One turn: registries, request, relay, registries again.
AgentAnswer run_turn(AgentContext& ctx, const std::string& id, const std::string& route, const Json& body,
                     const TurnHeaders& headers, const std::string& failure_prefix, std::chrono::milliseconds limit) {
  // Both registrations come before the request, so the turn is listed as running and its id has a
  // channel while the stream is still being opened.
  CancelReceiver cancel = register_assistant_cancel(id);
  assistant_queue_append(id);
  const std::string url = agent_dispatch::resolve_backend_base(ctx.conn.get(), ctx.env) + route;
  // One deadline covers opening and reading together: with a limit of 60 s, an open that takes 10
  // s leaves 50 s for the events.
  const auto deadline = Clock::now() + limit;
  auto stopping = ctx.stopping;
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw and skip the cleanup below.
  auto response = open_post_stream(*ctx.http, url, turn_headers(headers), body.dump(-1, ' ', false, Json::error_handler_t::replace),
                                   [deadline, stopping] { return Clock::now() >= deadline || (stopping && stopping()); });
  if (!response) {
    unregister_assistant_cancel(id);
    assistant_queue_remove(id);
    // Once the deadline has passed, the failure is reported as a timeout, whatever error the open
    // itself returned.
    std::string cause = Clock::now() >= deadline ? "operation timed out" : response.error().full();
    return Fail(failure_prefix + cause);
  }
  AssistantDispatchResult outcome =
      relay_assistant_sse_events(std::move(*response), ctx.events, id, std::move(cancel), deadline, ctx.cancel_poll);
  // A turn that waits for approval keeps its queue entry and cancel channel, so it goes on being
  // listed as running until a later turn with the same id ends in another state.
  if (outcome.status != "awaiting_approval") {
    assistant_queue_remove(id);
    unregister_assistant_cancel(id);
  }
  // Only a failed open gives Fail. A bad HTTP status or a broken stream comes back as a normal
  // answer with its error field set.
  return outcome.to_json();
}

// Returns false on failure, so a chain joined with || stops at the first bad field and err
// describes that one. Fields before it have already been written to their targets.
template <class T>
bool take(Result<T> r, T& out, Error& err) {
  if (!r) {
    err = r.error();
    return false;
  }
  out = std::move(*r);
  return true;
}

}  // namespace

// The result points to a string literal and stays valid for the whole run; null means the event is
// not relayed.
const char* assistant_event_name(std::string_view backend_name) {
  for (const auto& [from, to] : kAssistantEvents)
    if (from == backend_name) return to;
  return nullptr;
}

// The five keys are written in every case, with null for an empty optional, so readers need not
// test for a missing key.
Json AssistantDispatchResult::to_json() const {
  Json j = Json::object();
  j["conversation_id"] = conversation_id;
  j["status"] = status;
  j["answer"] = opt_text(answer);
  j["total_rounds"] = total_rounds ? Json(*total_rounds) : Json(nullptr);
  j["error"] = opt_text(error);
  return j;
}

AssistantDispatchResult relay_assistant_sse_events(StreamResponse response, EventSink& events,
                                                   const std::string& conversation_id, CancelReceiver cancel,
                                                   Clock::time_point deadline, std::chrono::milliseconds poll) {
  AssistantRelay relay(events, conversation_id);
  return relay.run(std::move(response), std::move(cancel), deadline, poll);
}

void assistant_queue_append(const std::string& id) {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  q.ids.push_back(id);
}

// Erases every copy of the id. A turn that paused for approval and was then continued has been
// appended twice, and one call clears both.
void assistant_queue_remove(const std::string& id) {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  std::erase(q.ids, id);
}

// Hands out a copy made under the lock, so the caller can walk it while other turns start and end.
std::vector<std::string> assistant_queue_snapshot() {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  return q.ids;
}

CancelReceiver register_assistant_cancel(const std::string& id) {
  return channels().open(id);
}

void unregister_assistant_cancel(const std::string& id) {
  channels().close(id);
}

bool signal_assistant_cancel(const std::string& id) {
  return channels().signal(id);
}

// The order of kFields fixes the indexes used below. The payload is dereferenced without a test,
// so it has to stay marked as required. It becomes the request body as given; the conversation id
// is not added to it.
AgentAnswer dispatch_assistant(AgentContext& ctx, const Json& params, std::chrono::milliseconds limit) {
  static constexpr std::array<FieldSpec, 5> kFields = {{
      {"conversation_id", true},
      {"payload", true},
      {"store_id", false},
      {"staff_id", false},
      {"user_timezone", false},
  }};
  Error err;
  auto f = read_params_record(params, "struct AssistantDispatchParams", kFields);
  if (!f) return Fail(params_error("dispatch_assistant", f.error()));
  std::string id;
  TurnHeaders h;
  if (!take(read_string((*f)[0]), id, err) || !take(read_opt_string((*f)[2]), h.store_id, err) ||
      !take(read_opt_string((*f)[3]), h.staff_id, err) || !take(read_opt_string((*f)[4]), h.user_timezone, err))
    return Fail(params_error("dispatch_assistant", err));
  const Json& payload = *(*f)[1];
  return run_turn(ctx, id, "/apps/assistant/execute", payload, h, "HTTP request to assistant backend failed: ", limit);
}

// Here staff_id is index 6 and store_id index 7, the reverse of their order in dispatch_assistant,
// so lines can't be copied between the two without changing the indexes.
AgentAnswer continue_assistant(AgentContext& ctx, const Json& params, std::chrono::milliseconds limit) {
  static constexpr std::array<FieldSpec, 9> kFields = {{
      {"conversation_id", true},
      {"from_round", true},
      {"injection", false},
      {"approval_data", false},
      {"provider", false},
      {"model", false},
      {"staff_id", false},
      {"store_id", false},
      {"user_timezone", false},
  }};
  Error err;
  auto f = read_params_record(params, "struct ContinueAssistantParams", kFields);
  if (!f) return Fail(params_error("continue_assistant", f.error()));
  const auto& x = *f;
  std::string id;
  std::uint32_t from_round = 0;
  std::optional<std::string> injection, provider, model;
  TurnHeaders h;
  if (!take(read_string(x[0]), id, err) || !take(read_u32(x[1]), from_round, err) ||
      !take(read_opt_string(x[2]), injection, err) || !take(read_opt_string(x[4]), provider, err) ||
      !take(read_opt_string(x[5]), model, err) || !take(read_opt_string(x[6]), h.staff_id, err) ||
      !take(read_opt_string(x[7]), h.store_id, err) || !take(read_opt_string(x[8]), h.user_timezone, err))
    return Fail(params_error("continue_assistant", err));

  Json body = Json::object();
  body["conversation_id"] = id;
  body["from_round"] = from_round;
  body["injection"] = opt_text(injection);
  // Any JSON value is accepted and passed on untouched. Absent options go out as null and are not
  // left out. The staff id travels in the body and in a header, while store and time zone are sent
  // as headers only.
  body["approval_data"] = x[3] ? *x[3] : Json(nullptr);
  body["provider"] = opt_text(provider);
  body["model"] = opt_text(model);
  body["staff_id"] = opt_text(h.staff_id);
  return run_turn(ctx, id, "/apps/assistant/continue", body, h, "HTTP request to assistant /continue failed: ", limit);
}

AgentAnswer cancel_assistant(AgentContext& ctx, const Json& params) {
  static constexpr std::array<FieldSpec, 1> kFields = {{{"conversation_id", true}}};
  auto f = read_params_record(params, "struct CancelAssistantParams", kFields);
  if (!f) return Fail(params_error("cancel_assistant", f.error()));
  auto id = read_string((*f)[0]);
  if (!id) return Fail(params_error("cancel_assistant", id.error()));

  // The local signal goes first, so the relay in this process need not wait for the backend's
  // reply to the request below.
  const bool local = signal_assistant_cancel(*id);
  // The id is one path segment, whatever it holds.
  const std::string url = agent_dispatch::resolve_backend_base(ctx.conn.get(), ctx.env) + "/apps/assistant/cancel/" +
                          encode_path_segment(*id);
  auto status = post_without_body(url, ctx.cancel_request_limit);
  const bool backend = status && *status >= 200 && *status <= 299;

  Json out = Json::object();
  out["conversation_id"] = *id;
  // One side is enough: with a local channel signalled, a failed or non-2xx backend call still
  // gives true.
  out["cancelled"] = local || backend;
  return out;
}

AgentAnswer assistant_dispatch_status() {
  Json running = Json::array();
  for (const auto& id : assistant_queue_snapshot()) running.push_back(id);
  Json out = Json::object();
  out["running"] = std::move(running);
  return out;
}

}  // namespace crv::desktop
