#pragma once
// Agent tasks: dispatch, status, continuation and cancellation, with the
// process-wide registries of running tasks and of their cancel channels.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/result.hpp"
#include "desktop/cancel_channel.hpp"
#include "desktop/connection/resolve.hpp"
#include "desktop/environment.hpp"
#include "desktop/events.hpp"
#include "desktop/http.hpp"
#include "desktop/json.hpp"

namespace crv::desktop {

// One entry of the running list.
struct DispatchPayload {
  std::string task_id;
  std::string agent_id;
  std::string session_id;
  std::uint32_t delegation_depth = 0;
  std::optional<std::string> parent_session_id;
  std::vector<std::string> visited_agent_ids;
  std::string session_dir;

  Json to_json() const;
};

// TASK_QUEUE: the running list, in the order of dispatch.
void task_queue_append(const DispatchPayload& payload);
// Removes every entry of the task id.
void task_queue_remove(const std::string& task_id);
std::vector<DispatchPayload> task_queue_snapshot();

// AGENT_CANCEL_CHANNELS: one channel per task id; registering again replaces
// (and so closes) the channel stored for the id.
CancelReceiver register_agent_cancel(const std::string& task_id);
void unregister_agent_cancel(const std::string& task_id);
// Sets the task's channel; true when a live relay can see it.
bool signal_agent_cancel(const std::string& task_id);

namespace agent_dispatch {
// The API base ("…/api"): the resolved connection, then
// INTERNAL_API_BASE_URL, then the port fallback; never waits for resolution.
std::string resolve_backend_base(connection::ConnectionState* conn, const Environment& env);
// STORAGE_DIR, or "STORAGE_DIR not set".
Result<std::filesystem::path> resolve_storage_dir(const Environment& env);
}  // namespace agent_dispatch

// What the agent commands run with.
struct AgentContext {
  const Environment& env;
  std::shared_ptr<connection::ConnectionState> conn;
  std::shared_ptr<SharedHttpClient> http;
  EventSink& events;
  std::function<bool()> stopping;
  std::chrono::milliseconds cancel_poll{120};
  std::chrono::milliseconds cancel_request_limit{5000};
};

using AgentAnswer = tl::expected<Json, std::string>;

AgentAnswer dispatch_task(AgentContext& ctx, const Json& params);
AgentAnswer dispatch_status();
AgentAnswer continue_agent(AgentContext& ctx, const Json& params);
AgentAnswer cancel_dispatch(AgentContext& ctx, const Json& params);

}  // namespace crv::desktop
