#pragma once
// Installs the bodies of the assistant and swarm commands in the core's
// command table.
namespace crv::desktop {

class DesktopCore;
void register_assistant_and_swarm_commands(DesktopCore& core);

}  // namespace crv::desktop
