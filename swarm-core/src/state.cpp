/*
 * Converts the pipeline's state to JSON and back, and builds the error values with their texts.
 * to_json() writes the fields; parse_state() reverses this in two steps, first a JSON parse whose
 * callback watches for repeated keys, then state_from_json(), which checks the fields against a
 * table of readers. Read errors travel upwards as plain text and the first one ends the reading.
 * merge_phase_output() is where a phase's result enters the state, under a payload key of its own.
 */
#include "swarm/state.hpp"

#include "common/json_text.hpp"

#include <ctime>
#include <functional>
#include <set>

namespace crv::swarm {

namespace {

using Fail = tl::unexpected<std::string>;

std::string describe(const Json& v) { return crv::json::describe(v); }

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

tl::expected<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return Fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

tl::expected<std::uint64_t, std::string> read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The parser stores an integer without a minus sign as unsigned, so this is reached for negative
  // ones: -3 is reported by its value, while 3.0 is a float and gets the type error below.
  if (v.is_number_integer()) return Fail("invalid value: integer `" + v.dump() + "`, expected u64");
  return Fail(invalid_type(v, "u64"));
}

tl::expected<std::vector<std::string>, std::string> read_texts(const Json& v) {
  if (!v.is_array()) return Fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& el : v) {
    auto s = read_text(el);
    if (!s) return Fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// One field of a record: its key, whether it must be there, and how its
// value is taken.
struct Field {
  const char* key;
  // When false, a missing key and a null are treated alike: read is not called and the target
  // keeps its initial value.
  bool required;
  std::function<tl::expected<void, std::string>(const Json&)> read;
};

// Reads a record the way the checkpoint reader does: an object's values in
// the order they stand (the first bad one is the error), then the first
// missing key in field order; or an array of all fields in order.
tl::expected<void, std::string> read_record(const Json& v, std::string_view name, const std::vector<Field>& fields) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A key that matches no field is passed over, so a record with extra keys can still be read.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (it.key() != fields[i].key) continue;
        seen[i] = true;
        if (!fields[i].required && it.value().is_null()) break;
        if (auto r = fields[i].read(it.value()); !r) return r;
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].required) return Fail(std::string("missing field `") + fields[i].key + "`");
    return {};
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Each field needs a place in the array, the optional ones too: a PhaseOutcome of five
      // elements fails with "invalid length 5, expected struct PhaseOutcome with 6 elements",
      // though its error field may be null. A bad element before the gap is reported first.
      if (i >= v.size())
        return Fail("invalid length " + std::to_string(v.size()) + ", expected " + std::string(name) + " with " +
                    std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements"));
      if (!fields[i].required && v[i].is_null()) continue;
      if (auto r = fields[i].read(v[i]); !r) return r;
    }
    // Reached after the known fields were read, so a bad element is reported ahead of surplus
    // ones.
    if (v.size() > fields.size())
      return Fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return {};
  }
  return Fail(invalid_type(v, name));
}

// Ties a reader to the variable it fills. The returned function keeps a reference to out and must
// not outlive it; out is written only when the reader succeeds.
template <class T, class Reader>
std::function<tl::expected<void, std::string>(const Json&)> into(T& out, Reader reader) {
  return [&out, reader](const Json& j) -> tl::expected<void, std::string> {
    auto r = reader(j);
    if (!r) return Fail(r.error());
    out = std::move(*r);
    return {};
  };
}

// Not padded, unlike the checkpoint file names: phase 2 gives "phase_2_result".
std::string phase_key(std::uint64_t phase) { return "phase_" + std::to_string(phase) + "_result"; }

}  // namespace

std::string now_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // Fills a struct of our own, where gmtime() would use a static one shared between threads. It
  // yields UTC, as the "Z" in the format claims.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

SwarmState SwarmState::create(std::string task_id, std::string pipeline_id, std::uint64_t total_phases) {
  SwarmState s;
  s.task_id = std::move(task_id);
  s.pipeline_id = std::move(pipeline_id);
  s.total_phases = total_phases;
  s.started_at = now_iso();
  // Copied instead of reading the clock again, so both times are equal in a new state.
  s.updated_at = s.started_at;
  return s;
}

// Running a phase again replaces its earlier result. A payload that is not an object is refused
// and left unchanged.
tl::expected<void, SwarmError> SwarmState::merge_phase_output(std::uint64_t phase, Json output) {
  if (!payload.is_object()) return tl::unexpected(SwarmError::malformed_payload("SwarmState.payload is not a JSON Object", phase));
  // ordered_json keeps an existing key's position on assignment.
  payload[phase_key(phase)] = std::move(output);
  return {};
}

// These factories fill two text slots whose meaning depends on the kind: the agent, path or target
// goes first and the message second, while kinds with a message alone put it first. text() relies
// on this order.
SwarmError SwarmError::agent_failed(std::string agent_id, std::string message, std::uint64_t phase) {
  return SwarmError(Kind::AgentFailed, std::move(agent_id), std::move(message), phase);
}
SwarmError SwarmError::malformed_payload(std::string message, std::uint64_t phase) {
  return SwarmError(Kind::MalformedPayload, std::move(message), {}, phase);
}
// The phase is not known here; text() does not print the 0 for this kind or for transport errors.
SwarmError SwarmError::checkpoint_io(std::string path, std::string cause) {
  return SwarmError(Kind::CheckpointIo, std::move(path), std::move(cause), 0);
}
SwarmError SwarmError::transport(std::string target, std::string message) {
  return SwarmError(Kind::Transport, std::move(target), std::move(message), 0);
}
SwarmError SwarmError::aborted(std::string message, std::uint64_t phase) {
  return SwarmError(Kind::Aborted, std::move(message), {}, phase);
}

// An agent "a1" failing in phase 2 with "no answer" gives "agent failed at phase 2 (agent=a1): no
// answer".
std::string SwarmError::text() const {
  const std::string p = std::to_string(phase_);
  switch (kind_) {
    case Kind::AgentFailed:
      return "agent failed at phase " + p + " (agent=" + first_ + "): " + second_;
    case Kind::MalformedPayload:
      return "malformed payload at phase " + p + ": " + first_;
    case Kind::CheckpointIo:
      return "checkpoint I/O error at " + first_ + ": " + second_;
    case Kind::Transport:
      return "HTTP transport error for " + first_ + ": " + second_;
    case Kind::Aborted:
      return "pipeline aborted at phase " + p + ": " + first_;
  }
  // Each kind listed above returns on its own; this serves a value outside them.
  return first_;
}

const char* to_string(PhaseStatus s) {
  switch (s) {
    case PhaseStatus::Completed:
      return "Completed";
    case PhaseStatus::Failed:
      return "Failed";
    case PhaseStatus::Skipped:
      return "Skipped";
  }
  return "Completed";
}

Json to_json(const PhaseOutcome& o) {
  Json j = Json::object();
  j["phase_index"] = o.phase_index;
  j["agent_id"] = o.agent_id;
  // status_from_json() compares the exact spelling, so a changed name would make saved checkpoints
  // unreadable.
  j["status"] = to_string(o.status);
  j["started_at"] = o.started_at;
  j["completed_at"] = o.completed_at;
  // A missing error is written as null, which outcome_from_json() reads back as missing.
  j["error"] = o.error ? Json(*o.error) : Json(nullptr);
  return j;
}

Json to_json(const SwarmState& s) {
  Json j = Json::object();
  j["task_id"] = s.task_id;
  j["pipeline_id"] = s.pipeline_id;
  j["current_phase"] = s.current_phase;
  j["total_phases"] = s.total_phases;
  j["visited_agent_ids"] = s.visited_agent_ids;
  j["started_at"] = s.started_at;
  j["updated_at"] = s.updated_at;
  j["payload"] = s.payload;
  Json results = Json::array();
  for (const auto& o : s.phase_results) results.push_back(to_json(o));
  j["phase_results"] = std::move(results);
  return j;
}

// Accepts a bare name, "Failed", or an object with that name as its single key and null as its
// value, {"Failed": null}. Other contents under the key are an error.
tl::expected<PhaseStatus, std::string> status_from_json(const Json& v) {
  auto by_name = [](const std::string& name) -> tl::expected<PhaseStatus, std::string> {
    if (name == "Completed") return PhaseStatus::Completed;
    if (name == "Failed") return PhaseStatus::Failed;
    if (name == "Skipped") return PhaseStatus::Skipped;
    return Fail("unknown variant `" + name + "`, expected one of `Completed`, `Failed`, `Skipped`");
  };
  if (v.is_string()) return by_name(v.get<std::string>());
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    auto s = by_name(it.key());
    if (!s) return s;
    if (!it.value().is_null()) return Fail(invalid_type(it.value(), "unit variant"));
    return s;
  }
  return Fail(invalid_type(v, "variant identifier"));
}

tl::expected<PhaseOutcome, std::string> outcome_from_json(const Json& v) {
  PhaseOutcome o;
  std::optional<std::string> error;
  // The order of this table matters: the array form is read by position, and of several missing
  // keys the first one listed is reported.
  auto r = read_record(v, "struct PhaseOutcome",
                       {{"phase_index", true, into(o.phase_index, read_u64)},
                        {"agent_id", true, into(o.agent_id, read_text)},
                        {"status", true, into(o.status, status_from_json)},
                        {"started_at", true, into(o.started_at, read_text)},
                        {"completed_at", true, into(o.completed_at, read_text)},
                        {"error", false, into(error, read_text)}});
  if (!r) return Fail(r.error());
  o.error = std::move(error);
  return o;
}

tl::expected<SwarmState, std::string> state_from_json(const Json& v) {
  SwarmState s;
  // The payload may be any JSON value at this point, null included; a non-object is turned down
  // later, when merge_phase_output() wants to add to it.
  auto read_any = [](const Json& j) -> tl::expected<Json, std::string> { return j; };
  auto read_outcomes = [](const Json& j) -> tl::expected<std::vector<PhaseOutcome>, std::string> {
    if (!j.is_array()) return Fail(invalid_type(j, "a sequence"));
    std::vector<PhaseOutcome> out;
    for (const auto& el : j) {
      auto o = outcome_from_json(el);
      if (!o) return Fail(o.error());
      out.push_back(std::move(*o));
    }
    return out;
  };
  // No field is optional here, so an incomplete checkpoint is refused instead of being resumed
  // with default values.
  auto r = read_record(v, "struct SwarmState",
                       {{"task_id", true, into(s.task_id, read_text)},
                        {"pipeline_id", true, into(s.pipeline_id, read_text)},
                        {"current_phase", true, into(s.current_phase, read_u64)},
                        {"total_phases", true, into(s.total_phases, read_u64)},
                        {"visited_agent_ids", true, into(s.visited_agent_ids, read_texts)},
                        {"started_at", true, into(s.started_at, read_text)},
                        {"updated_at", true, into(s.updated_at, read_text)},
                        {"payload", true, into(s.payload, read_any)},
                        {"phase_results", true, into(s.phase_results, read_outcomes)}});
  if (!r) return Fail(r.error());
  return s;
}

// Repeated keys must be caught while parsing, since the finished object holds one value per key. A
// syntax error is reported before a repeated key, and that before a wrong or missing field.
tl::expected<SwarmState, std::string> parse_state(std::string_view text) {
  // Frames of the containers being parsed. Repeated keys are refused in the
  // state object itself and in the outcome objects of "phase_results"; the
  // payload is free-form JSON whose repeated keys keep the last value.
  struct Frame {
    bool object;
    bool strict;
    // The key read last, which is the one whose value is being parsed when a nested container
    // opens.
    std::string last_key;
    // Filled in strict frames only.
    std::set<std::string> keys;
  };
  // The open containers, outermost first, so frames[0] is the state object itself.
  std::vector<Frame> frames;
  std::optional<std::string> duplicate;
  auto cb = [&](int, Json::parse_event_t ev, Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        bool object = ev == Json::parse_event_t::object_start;
        bool strict = false;
        if (frames.empty()) {
          strict = object;
        } else if (object && frames.size() == 2 && !frames[1].object && frames[0].object &&
                   frames[0].last_key == "phase_results") {
          // In {"phase_results": [{...}]} the inner brace opens with two frames on the stack, the
          // state object and the array under that key. An array of the same name inside the
          // payload does not match, because there frames[1] is an object.
          strict = true;
        }
        frames.push_back(Frame{object, strict, {}, {}});
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        // Brings the enclosing container back to the end of the stack, so the next key is checked
        // against its own set.
        if (!frames.empty()) frames.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (frames.empty()) break;
        const auto& key = parsed.get_ref<const std::string&>();
        Frame& f = frames.back();
        f.last_key = key;
        // insert() reports false for a key already in the set; the first repeated key is kept for
        // the message.
        if (f.strict && !f.keys.insert(key).second && !duplicate) duplicate = "duplicate field `" + key + "`";
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    // False would drop the value from the result; the callback only watches.
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), cb);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // The library puts a tag such as "[json.exception.parse_error.101] " in front of its messages;
    // cutting through "] " leaves the readable part.
    if (!what.empty() && what.front() == '[') {
      auto close = what.find("] ");
      if (close != std::string::npos) what.erase(0, close + 2);
    }
    return Fail(what);
  }
  if (duplicate) return Fail(*duplicate);
  return state_from_json(value);
}

}  // namespace crv::swarm
