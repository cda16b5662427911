#pragma once
// The pipeline phase worker that runs one agent on the agent backend: it
// posts the task to {base}/apps/agent/execute, reads the event stream to its
// end and takes the data of the last "done" event as the phase's output.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "swarm/agent.hpp"

namespace crv::swarm {

// Reads one environment variable; nothing when it is unset.
using EnvReader = std::function<std::optional<std::string>(std::string_view)>;
// The process environment.
EnvReader process_env();

// The API base from the environment: INTERNAL_API_BASE_URL (trimmed, trailing
// slashes removed) + "/api", else http://127.0.0.1:<CORVANE_BACKEND_PORT|PORT|9370>/api.
std::string resolve_backend_base(const EnvReader& env);
inline std::string resolve_backend_base() { return resolve_backend_base(process_env()); }

class PythonHttpAgent final : public PipelineAgent {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{120000};
  static constexpr std::uint32_t kDefaultMaxRounds = 8;

  // `base_url` absent: resolve_backend_base() of the process environment.
  // `stop` (optional) is polled while waiting and aborts a request when the
  // program is going away.
  static SwarmResult<PythonHttpAgent> create(std::string agent_id, std::optional<std::string> base_url = std::nullopt,
                                             std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                             std::optional<std::uint32_t> max_rounds = std::nullopt,
                                             std::function<bool()> stop = {});

  std::string_view agent_id() const override { return agent_id_; }
  SwarmResult<SwarmState> execute(SwarmState state) override;

  const std::string& base_url() const { return base_url_; }
  std::uint32_t max_rounds() const { return max_rounds_; }
  // The request body of a phase, keys in order.
  Json request_body(const SwarmState& state) const;

 private:
  PythonHttpAgent() = default;
  std::string agent_id_;
  std::string base_url_;
  std::chrono::milliseconds timeout_{kDefaultTimeout};
  std::uint32_t max_rounds_ = kDefaultMaxRounds;
  std::function<bool()> stop_;
};

}  // namespace crv::swarm
