/*
 * Connects the assistant and swarm command names to the functions that carry them out. Each
 * handler that needs a context gets one built from the core for that single call, while the two
 * status commands use neither the core nor the parameters.
 */
#include "desktop/assistant_swarm_commands.hpp"

#include "desktop/agent_commands.hpp"
#include "desktop/assistant_dispatch.hpp"
#include "desktop/core.hpp"
#include "desktop/swarm_commands.hpp"

namespace crv::desktop {

namespace {

// ctx lives on this stack frame, so work that outlasts body must not keep a reference to it.
CommandResult with_swarm_context(DesktopCore& core, const std::function<CommandResult(SwarmContext&)>& body) {
  SwarmContext ctx{core.env(), core.connection_state(), core.options().events, core.runtime()};
  return body(ctx);
}

}  // namespace

void register_assistant_and_swarm_commands(DesktopCore& core) {
  // The handlers that take parameters dereference the pointer directly, so they count on the core
  // to pass a non-null one.
  core.set_task_command("dispatch_assistant", [](DesktopCore& c, const Json* params) {
    return with_agent_context(c, true, [&](AgentContext& ctx) { return dispatch_assistant(ctx, *params); });
  });
  core.set_task_command("continue_assistant", [](DesktopCore& c, const Json* params) {
    return with_agent_context(c, true, [&](AgentContext& ctx) { return continue_assistant(ctx, *params); });
  });
  core.set_task_command("cancel_assistant", [](DesktopCore& c, const Json* params) {
    return with_agent_context(c, false, [&](AgentContext& ctx) { return cancel_assistant(ctx, *params); });
  });
  core.set_task_command("assistant_dispatch_status", [](DesktopCore&, const Json*) { return assistant_dispatch_status(); });

  core.set_task_command("start_swarm", [](DesktopCore& c, const Json* params) {
    return with_swarm_context(c, [&](SwarmContext& ctx) { return start_swarm(ctx, *params); });
  });
  core.set_task_command("resume_swarm", [](DesktopCore& c, const Json* params) {
    return with_swarm_context(c, [&](SwarmContext& ctx) { return resume_swarm(ctx, *params); });
  });
  core.set_task_command("swarm_status", [](DesktopCore&, const Json*) { return swarm_status(); });
}

}  // namespace crv::desktop
