#pragma once
// The pipeline's state (also the content of a checkpoint), the record of a
// completed phase, the progress reports and the pipeline's error kinds.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace crv::swarm {

using Json = nlohmann::ordered_json;

enum class PhaseStatus { Completed, Failed, Skipped };

struct PhaseOutcome {
  std::uint64_t phase_index = 0;
  std::string agent_id;
  PhaseStatus status = PhaseStatus::Completed;
  std::string started_at;
  std::string completed_at;
  std::optional<std::string> error;
};

class SwarmError;

struct SwarmState {
  std::string task_id;
  std::string pipeline_id;
  std::uint64_t current_phase = 0;
  std::uint64_t total_phases = 0;
  std::vector<std::string> visited_agent_ids;
  std::string started_at;
  std::string updated_at;
  Json payload = Json::object();
  std::vector<PhaseOutcome> phase_results;

  static SwarmState create(std::string task_id, std::string pipeline_id, std::uint64_t total_phases);

  // Stores `output` under "phase_<k>_result" (replacing in place when the key
  // exists); a payload that is not an object is a MalformedPayload.
  [[nodiscard]] tl::expected<void, SwarmError> merge_phase_output(std::uint64_t phase, Json output);
};

class SwarmError {
 public:
  enum class Kind { AgentFailed, MalformedPayload, CheckpointIo, Transport, Aborted };

  static SwarmError agent_failed(std::string agent_id, std::string message, std::uint64_t phase);
  static SwarmError malformed_payload(std::string message, std::uint64_t phase);
  // `cause` is the operating system's (or the JSON writer's/reader's) description.
  static SwarmError checkpoint_io(std::string path, std::string cause);
  static SwarmError transport(std::string target, std::string message);
  static SwarmError aborted(std::string message, std::uint64_t phase);

  Kind kind() const { return kind_; }
  // What the error reads as wherever it is shown, logged or stored.
  std::string text() const;
  bool retryable() const { return kind_ == Kind::MalformedPayload || kind_ == Kind::Transport; }

 private:
  SwarmError(Kind k, std::string a, std::string b, std::uint64_t phase)
      : kind_(k), first_(std::move(a)), second_(std::move(b)), phase_(phase) {}
  Kind kind_;
  std::string first_;   // agent id, message, path or target
  std::string second_;  // message or cause
  std::uint64_t phase_;
};

template <class T>
using SwarmResult = tl::expected<T, SwarmError>;

struct PhaseStarted {
  std::uint64_t phase;
  std::string agent_id;
};
struct PhaseCompleted {
  std::uint64_t phase;
  std::string agent_id;
  std::uint64_t elapsed_ms;
};
struct PhaseFailed {
  std::uint64_t phase;
  std::string agent_id;
  std::string error;
  std::uint32_t retries_left;
};
struct PipelineFinished {
  std::string task_id;
  std::uint64_t total_phases;
};
using PipelineEvent = std::variant<PhaseStarted, PhaseCompleted, PhaseFailed, PipelineFinished>;

// Current UTC time, "%Y-%m-%dT%H:%M:%SZ".
std::string now_iso();

// JSON form of the state, keys in field order (the checkpoint's content).
Json to_json(const SwarmState& state);
Json to_json(const PhaseOutcome& outcome);
const char* to_string(PhaseStatus status);

// Readers with the checkpoint rules: every key required (an outcome's
// "error" excepted), unknown keys ignored, arrays of all fields accepted.
// The error is the reader's message.
tl::expected<SwarmState, std::string> state_from_json(const Json& value);
tl::expected<PhaseOutcome, std::string> outcome_from_json(const Json& value);
tl::expected<PhaseStatus, std::string> status_from_json(const Json& value);
// Parses checkpoint text: a key repeated within the state or an outcome is
// an error; repeated keys inside the payload keep the last value.
tl::expected<SwarmState, std::string> parse_state(std::string_view text);

}  // namespace crv::swarm
