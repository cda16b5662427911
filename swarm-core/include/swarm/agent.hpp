#pragma once
// The worker of one pipeline phase.
#include <string_view>

#include "swarm/state.hpp"

namespace crv::swarm {

class PipelineAgent {
 public:
  virtual ~PipelineAgent() = default;
  virtual std::string_view agent_id() const = 0;
  // Runs the phase on the given copy of the state and answers the state to
  // keep (the phase's output merged). Blocks until the phase has ended; may be
  // called from any thread.
  virtual SwarmResult<SwarmState> execute(SwarmState state) = 0;
};

}  // namespace crv::swarm
