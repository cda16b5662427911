#pragma once
// The `/api/*path` pass-through to the backend child: streamed both ways,
// hop-by-hop headers dropped, the service token set, 502 on failure.
#include <utility>  // before Asio on g++ 12
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "corvaned/http_message.hpp"

namespace corvaned {
class AppState;
}

namespace corvaned::proxy {

inline constexpr const char* kServiceTokenHeader = "x-corvane-service-token";
inline constexpr auto kTimeout = std::chrono::seconds(3600);

bool is_hop_by_hop(std::string_view name);

// All conditions of a WebSocket upgrade that the request itself shows
// (whether the connection can be upgraded is the session's to know).
bool is_websocket_upgrade(const http::Request& request);

// "http://127.0.0.1:<port>" followed by the raw target ("/" when empty).
std::string upstream_url(std::uint16_t port, std::string_view target);

// The headers sent upward: end-to-end ones in map order, control-byte
// values dropped, one service-token header holding `token`.
http::Headers upstream_headers(const http::Headers& incoming, const std::string& token);
// The backend's headers less hop-by-hop names and invalid pairs.
http::Headers downstream_headers(const http::Headers& upstream);

struct ProxyError {
  enum class Kind { Upstream, Other } kind;
  std::string text;   // "upstream request failed: ..."
  std::string debug;  // "Upstream(...)" / "Other(\"...\")"
  // The client's own body was cut short or badly framed: its fault, not the backend's.
  bool request_body = false;
};

boost::asio::awaitable<tl::expected<http::Response, ProxyError>> do_forward(http::Request& request,
                                                                           const AppState& state);

// The relayed answer, or 502 "corvaned proxy error: ..." (WARN "proxy failed"), or 400
// when the client's body could not be read.
boost::asio::awaitable<http::Response> forward(http::Request& request, const AppState& state);

}  // namespace corvaned::proxy
