#pragma once
// Installs the bodies of the agent-task and session commands in the core's
// command table.
#include <functional>

#include "desktop/agent_dispatch.hpp"
#include "desktop/core.hpp"

namespace crv::desktop {

void register_agent_commands(DesktopCore& core);

// Runs a command body with the managed state an agent command takes, or
// answers the dispatcher's error when set-up has not registered it.
CommandResult with_agent_context(DesktopCore& core, bool needs_http,
                                 const std::function<CommandResult(AgentContext&)>& body);

}  // namespace crv::desktop
