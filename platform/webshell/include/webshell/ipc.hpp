#pragma once
// The page side of the bridge and the messages that cross it. Everything that
// crosses is JSON text handed over as a string value, never as script.
//
// The page gets one frozen global object, window.__CORVANE_IPC__, with:
//   invoke(cmd, args = {}) -> Promise of the command's result; rejects with the
//                             error text unchanged
//   listen(event, handler)  -> Promise of a remover; handler gets {event, id, payload}
//   emit(event, payload)    -> Promise; every listener of that name in every window
//   transformCallback(fn)   -> callback id, for channels (progress streams)
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace webshell {

using Json = nlohmann::ordered_json;

// Name of the WebKit script message handler the bridge posts to.
inline constexpr std::string_view kIpcHandlerName = "corvaneIpc";
// The global the page sees.
inline constexpr std::string_view kIpcGlobalName = "__CORVANE_IPC__";

struct IpcRequest {
  std::string cmd;
  Json args;  // always an object
};

// One posted message: {"cmd": "<name>", "args": {...}}; "args" may be absent or null.
[[nodiscard]] crv::Result<IpcRequest> parse_ipc_message(std::string_view text);

// Replies to one invoke: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string ipc_reply_ok(const Json& value);
std::string ipc_reply_error(std::string_view error);

// An app-wide event for one listener's handler id.
std::string ipc_event_message(uint64_t handler, std::string_view event, uint64_t event_id, const Json& payload);
// One message on a channel (a callback id made by transformCallback).
std::string ipc_channel_message(uint64_t handler, const Json& message);

// The script injected at document start into the app's top frame. Every
// message it posts carries `page_key`: the script handler is reachable from
// any frame of the view (a daemon-served preview too), and only the bridge
// knows the key.
std::string ipc_bridge_script(std::string_view page_key);

// Whether a posted message carries `page_key` (so it came through the bridge).
bool ipc_message_has_key(std::string_view text, std::string_view page_key);

}  // namespace webshell
