/*
 * Turns a backend's HTTP event stream into desktop events and a final result. Chunks are read in a
 * polling loop, joined into valid UTF-8, cut into blocks at blank lines and parsed; each parsed
 * event goes through a callback to Relay, which renames it, emits it and records what the result
 * needs. Text left over between chunks lives in SseBlockReader and its joiner, so one reader must
 * see the chunks of a stream in order. The calling thread stays in the relay until the stream
 * ends, fails or is cancelled.
 */
#include "desktop/sse_relay.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/text.hpp"

namespace crv::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// Works as an allow list too: an event missing here is not forwarded. Some names change beyond the
// prefix, such as round_complete to agent:round. "done" is absent because Relay handles it before
// the lookup. The array size is spelled out and must grow with a new row.
constexpr std::array<std::pair<std::string_view, const char*>, 28> kAgentEvents = {{
    {"token", "agent:token"},
    {"token_reset", "agent:token_reset"},
    {"injection", "agent:injection"},
    {"human_injection", "agent:human_injection"},
    {"session_meta", "agent:session_meta"},
    {"turn_started", "agent:turn_started"},
    {"turn_complete", "agent:turn_complete"},
    {"round_complete", "agent:round"},
    {"synthesis_started", "agent:synthesis_started"},
    {"transcript_summarized", "agent:transcript_summarized"},
    {"tool_call_start", "agent:tool_start"},
    {"tool_call_args_delta", "agent:tool_args_delta"},
    {"tool_call_progress", "agent:tool_progress"},
    {"tool_call_result", "agent:tool_result"},
    {"approval_requested", "agent:approval_requested"},
    {"user_input_requested", "agent:user_input_requested"},
    {"delegation_start", "agent:delegation_start"},
    {"delegation_token", "agent:delegation_token"},
    {"delegation_round", "agent:delegation_round"},
    {"delegation_end", "agent:delegation_end"},
    {"delegation_tool_start", "agent:delegation_tool_start"},
    {"delegation_tool_result", "agent:delegation_tool_result"},
    {"delegation_approval_requested", "agent:delegation_approval_requested"},
    {"round_table_started", "agent:round_table_started"},
    {"round_table_paused", "agent:round_table_paused"},
    {"moderator_decision", "agent:moderator_decision"},
    {"participants_changed", "agent:participants_changed"},
    {"error", "agent:error"},
}};

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Bytes at the end of `s` that start a character and could still be completed
// by what follows (at most three).
std::size_t incomplete_tail(std::string_view s) {
  // Looks back for the last lead byte and compares the length it promises with the bytes present.
  // For a tail of E2 82, the first step skips 82, the second finds E2, which needs 3 bytes but has
  // 2, so 2 is returned. With E2 82 AC the need is met and the result is 0.
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    // ASCII and bytes that can't start a character get a need of 0, so they are never held back; a
    // bad byte is left for the validity check to reject.
    std::size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    return need > back ? back : 0;
  }
  return 0;
}

class Relay {
 public:
  // The session and agent ids are kept as references, so the strings passed in must outlive the
  // relay; the task id is copied into the result.
  Relay(EventSink& events, const std::string& task_id, const std::string& session_id, const std::string& agent_id)
      : events_(events), session_id_(session_id), agent_id_(agent_id) {
    out_.task_id = task_id;
  }

  DispatchResult run(StreamResponse response, CancelReceiver cancel, std::chrono::milliseconds poll) {
    // On a status outside 200 to 299 the body is not read. Listeners get both agent:error, with
    // the message, and task:failed, which marks the end of the task.
    if (response.status < 200 || response.status > 299) {
      std::string text = backend_status_error(response.status);
      out_.error = text;
      emit_error(text);
      Json failed = Json::object();
      failed["task_id"] = out_.task_id;
      failed["status"] = "failed";
      failed["deliverable_id"] = nullptr;
      failed["error"] = text;
      events_.emit("task:failed", failed);
      return out_;
    }
    // Without a body there is nothing to relay: no event is emitted, and the result keeps its
    // initial values apart from the task id.
    if (!response.body) return out_;
    std::string error;
    // The maximum time point means no overall time limit, so a long run ends through its stream or
    // through cancellation. The poll interval only bounds how long one read may wait.
    switch (read_sse_stream(*response.body, cancel, Clock::time_point::max(), poll,
                            [this](SseEvent ev) { handle(std::move(ev)); }, error)) {
      case StreamEnd::Cancelled: cancelled(); break;
      case StreamEnd::Failed: out_.error = std::move(error); break;
      case StreamEnd::Finished: break;
    }
    return out_;
  }

 private:
  void emit_error(const std::string& message) {
    Json p = Json::object();
    p["task_id"] = out_.task_id;
    p["message"] = message;
    events_.emit("agent:error", p);
  }

  void cancelled() {
    out_.status = "cancelled";
    out_.error = "Cancelled by user";
    emit_error("Cancelled by user");
    Json p = Json::object();
    p["task_id"] = out_.task_id;
    p["status"] = "cancelled";
    p["deliverable_id"] = nullptr;
    events_.emit("task:failed", p);
  }

  void handle(SseEvent ev) {
    // Counted before any filtering, so "done" and unknown events use up a number too. If an
    // unknown event comes between two tokens, the tokens carry _seq 1 and 3; a gap is therefore no
    // proof of a lost event.
    ++seq_;
    if (ev.name == "done") {
      on_done(ev.data);
      return;
    }
    const char* name = agent_event_name(ev.name);
    if (!name) return;
    Json payload = ev.data;
    // Only an object can take the extra key; other JSON values are forwarded unchanged.
    if (payload.is_object()) payload["_seq"] = seq_;
    events_.emit(name, payload);
    // The backend's own event goes out first, then session:started with the ids this relay was
    // given, not ids read from the payload.
    if (ev.name == "session_meta") {
      Json p = Json::object();
      p["task_id"] = out_.task_id;
      p["session_id"] = session_id_;
      p["agent_id"] = agent_id_;
      events_.emit("session:started", p);
    } else if (ev.name == "error") {
      // The error is recorded but reading goes on. A later "done" replaces it, even with no error
      // at all if that event carries none.
      const Json* msg = field(ev.data, "message");
      out_.error = msg && msg->is_string() ? msg->get<std::string>() : std::string("Unknown error");
    }
  }

  // The returned pointer points into data, so it is valid only while that value lives unchanged.
  // Null covers both a missing key and data that isn't an object.
  static const Json* field(const Json& data, const char* key) {
    if (!data.is_object()) return nullptr;
    auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
  }

  void on_done(const Json& data) {
    const Json* status = field(data, "status");
    // A final event without a text status counts as failed, so a malformed ending is never taken
    // for success.
    out_.status = status && status->is_string() ? status->get<std::string>() : std::string("failed");
    const Json* deliverable = field(data, "output_instance_id");
    out_.deliverable_id =
        deliverable && deliverable->is_string() ? std::optional<std::string>(deliverable->get<std::string>()) : std::nullopt;
    const Json* rounds = field(data, "total_rounds");
    out_.total_rounds = std::nullopt;
    // Negative, fractional and non-numeric counts leave the total empty. Larger values keep their
    // low 32 bits, so 4294967297 becomes 1.
    if (rounds && (rounds->is_number_unsigned() || (rounds->is_number_integer() && rounds->get<std::int64_t>() >= 0)))
      out_.total_rounds = static_cast<std::uint32_t>(rounds->get<std::uint64_t>() & 0xFFFFFFFFull);
    const Json* error = field(data, "error");
    out_.error = error && error->is_string() ? std::optional<std::string>(error->get<std::string>()) : std::nullopt;
    if (out_.status != "completed" && out_.error) emit_error(*out_.error);
  }

  EventSink& events_;
  const std::string& session_id_;
  const std::string& agent_id_;
  DispatchResult out_;
  std::uint64_t seq_ = 0;
};

}  // namespace

std::string backend_status_error(int status) {
  return "Backend returned HTTP " + std::to_string(status) +
         " \xE2\x80\x94 the engine may still be starting. Please retry in a moment.";
}

StreamEnd read_sse_stream(ChunkSource& body, CancelReceiver& cancel, Clock::time_point deadline,
                          std::chrono::milliseconds poll, const std::function<void(SseEvent)>& on_event,
                          std::string& error) {
  SseBlockReader reader;
  for (;;) {
    // Cancellation is checked before each read, and reads are capped by the poll interval, so a
    // silent stream still notices a cancel. A shorter interval reacts faster but wakes more often.
    if (cancel.get()) return StreamEnd::Cancelled;
    const auto now = Clock::now();
    if (now >= deadline) {
      error = "Stream read error: operation timed out";
      return StreamEnd::Failed;
    }
    // Taking the earlier of the two times keeps the last wait from running past the deadline. A
    // timeout here is no failure; the loop goes round and checks cancel and deadline again.
    ChunkRead r = body.next(std::min(deadline, now + poll));
    if (r.kind == ChunkRead::Kind::Timeout) continue;
    // A block not yet closed by a blank line is dropped with the reader at the end of the stream.
    if (r.kind == ChunkRead::Kind::End) return StreamEnd::Finished;
    if (r.kind == ChunkRead::Kind::Error) {
      error = "Stream read error: " + r.data;
      return StreamEnd::Failed;
    }
    for (auto& ev : reader.push(r.data)) on_event(std::move(ev));
  }
}

std::vector<SseEvent> SseBlockReader::push(std::string_view chunk) {
  std::vector<SseEvent> events;
  auto text = joiner_.push(chunk);
  // A chunk rejected as invalid UTF-8 adds nothing, while text buffered from earlier chunks stays.
  if (!text) return events;
  buffer_ += *text;
  // One pass over the buffer, one erase at the end: a chunk with many blocks
  // costs its length, not its length times its block count.
  std::size_t start = 0;
  // For "event: a\ndata: 1\n\nev" the cut is at 16, the parser gets the first 18 bytes and "ev"
  // stays buffered. Both newlines are passed on because the parser emits an event only when it
  // meets the empty line.
  for (auto cut = buffer_.find("\n\n"); cut != std::string::npos; cut = buffer_.find("\n\n", start)) {
    for (auto& ev : parse_sse_events(std::string_view(buffer_).substr(start, cut + 2 - start)))
      events.push_back(std::move(ev));
    start = cut + 2;
  }
  buffer_.erase(0, start);
  return events;
}

std::vector<SseEvent> parse_sse_events(std::string_view text) {
  std::vector<SseEvent> out;
  std::string name;
  std::string data;
  for (std::string_view line : split_lines(text)) {
    if (line.size() > 6 && line.substr(0, 7) == "event: ") {
      name = std::string(line.substr(7));
    } else if (line.size() >= 6 && line.substr(0, 6) == "data: ") {
      data = std::string(line.substr(6));
    } else if (line.empty() && !name.empty()) {
      // Parsing runs without exceptions, so an event whose data is missing or not JSON is dropped
      // and the rest of the text is still read.
      Json value = Json::parse(data, nullptr, false);
      if (!value.is_discarded()) out.push_back({name, std::move(value)});
      name.clear();
      data.clear();
    }
  }
  return out;
}

// Absent values are written as null, so the object has the same five keys for every outcome.
Json DispatchResult::to_json() const {
  Json j = Json::object();
  j["task_id"] = task_id;
  j["status"] = status;
  j["deliverable_id"] = opt_text(deliverable_id);
  j["total_rounds"] = total_rounds ? Json(*total_rounds) : Json(nullptr);
  j["error"] = opt_text(error);
  return j;
}

std::optional<std::string> Utf8Joiner::push(std::string_view chunk) {
  const bool carried = !carry_.empty();
  // A moved-from string has no guaranteed content, hence the explicit clear. The carry is set
  // again only if the text before the new tail is valid.
  std::string data = std::move(carry_);
  carry_.clear();
  data.append(chunk);
  std::size_t tail = incomplete_tail(data);
  std::string_view head(data.data(), data.size() - tail);
  // Only the part before the unfinished character is judged; its one to three bytes wait for the
  // next chunk. If the check fails with bytes carried over, the chunk is retried without them, and
  // as the carry is then empty this recursion goes one level deep at most.
  if (is_valid_utf8(head)) {
    std::string text(head);
    carry_ = data.substr(data.size() - tail);
    return text;
  }
  // The carried bytes were never completed: judge the chunk on its own.
  if (carried) return push(chunk);
  return std::nullopt;
}

// The result points to a string literal and never needs freeing. Null means the event has no
// desktop name.
const char* agent_event_name(std::string_view backend_name) {
  for (const auto& [from, to] : kAgentEvents)
    if (from == backend_name) return to;
  return nullptr;
}

DispatchResult relay_sse_events(StreamResponse response, EventSink& events, const std::string& task_id,
                                const std::string& session_id, const std::string& agent_id, CancelReceiver cancel,
                                std::chrono::milliseconds poll) {
  Relay relay(events, task_id, session_id, agent_id);
  return relay.run(std::move(response), std::move(cancel), poll);
}

}  // namespace crv::desktop
