/*
 * Declares command handlers that take JSON parameters and answer with JSON or an error text; only
 * creating and completing a session are given the event sink, and listing takes no parameters at
 * all.
 */
#pragma once
// The six session commands over the session log, for the interface.
#include <tl/expected.hpp>

#include "desktop/environment.hpp"
#include "desktop/events.hpp"
#include "desktop/json.hpp"

namespace crv::desktop::session_commands {

using Answer = tl::expected<Json, std::string>;

Answer session_create(const Environment& env, EventSink& events, const Json& params);
Answer session_status(const Environment& env, const Json& params);
Answer session_rounds(const Environment& env, const Json& params);
Answer session_tree(const Environment& env, const Json& params);
Answer session_list(const Environment& env);
Answer session_complete(const Environment& env, EventSink& events, const Json& params);

}  // namespace crv::desktop::session_commands
