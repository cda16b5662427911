#pragma once
// `/_internal/events`: the backend publishes events here, from a loopback
// address and with the service token.
#include <utility>  // before Asio on g++ 12
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "corvaned/events.hpp"
#include "corvaned/http_message.hpp"

namespace corvaned {
class AppState;
}

namespace corvaned::internal {

// 127.0.0.0/8, ::1 and the IPv4-mapped form of 127.0.0.0/8 (a dual-stack listener).
bool is_loopback_peer(const boost::asio::ip::address& address);

// Compares every byte of equal-length texts; a length mismatch fails at once.
bool constant_time_equals(std::string_view a, std::string_view b);

// The first token header value, when it is visible ASCII (plus space and
// tab), trimmed, non-empty and equal to `expected`.
bool token_matches(const http::Headers& headers, const std::string& expected);

// "application/json" or a "+json" type.
bool is_json_content_type(const http::Headers& headers);

// The framework's refusal of a body that is not a JSON Event (415, 413, 400
// or 422, plain text), or the event.
std::variant<Event, http::Response> extract_event(const http::Request& request);

// Starts the store-invalidation work for "graph:wal-updated" as a task of
// its own and returns at once (the graph routes fill it in).
void start_wal_update_hook(const AppState& state, std::string store_id);

http::Response publish_event(const http::Request& request, const AppState& state);

}  // namespace corvaned::internal
