#pragma once
// The WebSocket bridge under `/api/`: the daemon answers the client's upgrade,
// opens its own WebSocket to the backend at the same path and query with the
// service token, and relays messages both ways until either side ends.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvaned/http_message.hpp"

namespace corvaned::ws_proxy {

// "ws://127.0.0.1:<port>" followed by the raw target ("/" when empty).
std::string upstream_url(std::uint16_t port, std::string_view target);

// The client's headers that go into the backend handshake: all but the
// hop-by-hop names, the four handshake names the daemon sets anew and the
// client's own service-token header (the daemon's token replaces it).
std::vector<std::pair<std::string, std::string>> handshake_headers(const http::Headers& client);

// A close code as it may go on the wire: codes that RFC 6455 forbids there
// (below 1000, 1004-1006, 1015, 1016-2999, 5000 and above) become 1011.
std::uint16_t wire_close_code(std::uint16_t code);

}  // namespace corvaned::ws_proxy
