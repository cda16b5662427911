#pragma once
// Assistant conversations: one POST per turn whose event stream is relayed
// to the interface as "assistant:" events, continuation after an approval,
// cancellation, and the registries of running turns.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/agent_dispatch.hpp"
#include "desktop/cancel_channel.hpp"
#include "desktop/events.hpp"
#include "desktop/sse_relay.hpp"

namespace crv::desktop {

// The outcome of one turn.
struct AssistantDispatchResult {
  std::string conversation_id;
  std::string status = "failed";
  std::optional<std::string> answer;
  std::optional<std::uint32_t> total_rounds;
  std::optional<std::string> error;

  Json to_json() const;
};

// The backend's event name -> the interface's; nullptr for names that are
// not re-emitted.
const char* assistant_event_name(std::string_view backend_name);

// Reads the turn's stream to its end, the end of `deadline` (the turn's
// total time limit) or a cancellation. Never fails.
AssistantDispatchResult relay_assistant_sse_events(
    StreamResponse response, EventSink& events, const std::string& conversation_id, CancelReceiver cancel,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    std::chrono::milliseconds poll = std::chrono::milliseconds(120));

// ASSISTANT_QUEUE and ASSISTANT_CANCEL_CHANNELS.
void assistant_queue_append(const std::string& conversation_id);
void assistant_queue_remove(const std::string& conversation_id);
std::vector<std::string> assistant_queue_snapshot();
CancelReceiver register_assistant_cancel(const std::string& conversation_id);
void unregister_assistant_cancel(const std::string& conversation_id);
bool signal_assistant_cancel(const std::string& conversation_id);

// The limit on a whole turn, stream included.
inline constexpr std::chrono::milliseconds kAssistantTurnLimit{300000};

AgentAnswer dispatch_assistant(AgentContext& ctx, const Json& params,
                               std::chrono::milliseconds limit = kAssistantTurnLimit);
AgentAnswer continue_assistant(AgentContext& ctx, const Json& params,
                               std::chrono::milliseconds limit = kAssistantTurnLimit);
AgentAnswer cancel_assistant(AgentContext& ctx, const Json& params);
AgentAnswer assistant_dispatch_status();

}  // namespace crv::desktop
