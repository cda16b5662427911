#pragma once
// Swarms: runs of the multi-agent pipeline in the background, their registry,
// and the "swarm:" events that report them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/agent_dispatch.hpp"
#include "desktop/runtime.hpp"

namespace crv::desktop {

// One registered run.
struct SwarmEntry {
  std::string task_id;
  std::string pipeline_id;
  std::vector<std::string> agent_ids;
  std::string status = "running";

  Json to_json() const;
};

// What the swarm commands run with. The sink must outlive every run.
struct SwarmContext {
  const Environment& env;
  std::shared_ptr<connection::ConnectionState> conn;  // may be empty
  std::shared_ptr<EventSink> events;
  Runtime& runtime;
};

AgentAnswer start_swarm(SwarmContext& ctx, const Json& params);
AgentAnswer resume_swarm(SwarmContext& ctx, const Json& params);
AgentAnswer swarm_status();

// SWARM_REGISTRY, oldest first.
std::vector<SwarmEntry> swarm_registry_snapshot();

}  // namespace crv::desktop
