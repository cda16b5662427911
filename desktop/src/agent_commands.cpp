/*
 * Binds command names to their handlers on the core. Handlers that run or cancel agents go through
 * with_agent_context, which gathers what one call needs; the session handlers take the environment
 * directly, and two of them the event sink. Handlers with parameters dereference the pointer
 * untested, so the core must pass a non-null one for them.
 */
#include "desktop/agent_commands.hpp"

#include "desktop/agent_dispatch.hpp"
#include "desktop/core.hpp"
#include "desktop/session_commands.hpp"

namespace crv::desktop {

using Fail = tl::unexpected<std::string>;

CommandResult with_agent_context(DesktopCore& core, bool needs_http,
                                 const std::function<CommandResult(AgentContext&)>& body) {
  auto conn = core.connection_state();
  if (!conn) return Fail("state not managed: ConnectionState");
  auto http = core.http();
  if (needs_http && !http) return Fail("state not managed: SharedHttpClient");
  // The stop test holds this pointer by value, so a copy kept by a response stream still works
  // after this function returns, as long as the runtime lives.
  Runtime* rt = &core.runtime();
  AgentContext ctx{core.env(), conn, http, core.events(), [rt] { return rt->stopping(); }};
  return body(ctx);
}

void register_agent_commands(DesktopCore& core) {
  core.set_task_command("dispatch_task", [](DesktopCore& c, const Json* params) {
    return with_agent_context(c, true, [&](AgentContext& ctx) { return dispatch_task(ctx, *params); });
  });
  core.set_task_command("dispatch_status", [](DesktopCore&, const Json*) { return dispatch_status(); });
  core.set_task_command("continue_agent", [](DesktopCore& c, const Json* params) {
    return with_agent_context(c, true, [&](AgentContext& ctx) { return continue_agent(ctx, *params); });
  });
  // Needs no shared client, because the cancel request makes a curl handle of its own; a missing
  // connection state still fails the command.
  core.set_task_command("cancel_dispatch", [](DesktopCore& c, const Json* params) {
    return with_agent_context(c, false, [&](AgentContext& ctx) { return cancel_dispatch(ctx, *params); });
  });

  using namespace session_commands;
  core.set_task_command("session_create",
                        [](DesktopCore& c, const Json* p) { return session_create(c.env(), c.events(), *p); });
  core.set_task_command("session_status", [](DesktopCore& c, const Json* p) { return session_status(c.env(), *p); });
  core.set_task_command("session_rounds", [](DesktopCore& c, const Json* p) { return session_rounds(c.env(), *p); });
  core.set_task_command("session_tree", [](DesktopCore& c, const Json* p) { return session_tree(c.env(), *p); });
  core.set_task_command("session_list", [](DesktopCore& c, const Json*) { return session_list(c.env()); });
  core.set_task_command("session_complete",
                        [](DesktopCore& c, const Json* p) { return session_complete(c.env(), c.events(), *p); });
}

}  // namespace crv::desktop
