#pragma once
// Installs the bodies of the agent-task and session commands in the core's
// command table.
namespace crv::desktop {

class DesktopCore;
void register_agent_commands(DesktopCore& core);

}  // namespace crv::desktop
