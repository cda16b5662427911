/*
 * Three pure helpers for relaying a WebSocket to a server on the loopback address. They build the
 * address to dial, pick the client headers to forward, and turn a close code into one that may go
 * out in a close frame.
 */
#include "corvaned/proxy.hpp"
#include "corvaned/ws_proxy.hpp"

namespace corvaned::ws_proxy {

std::string upstream_url(std::uint16_t port, std::string_view target) {
  std::string url = "ws://127.0.0.1:" + std::to_string(port);
  url += target.empty() ? std::string_view("/") : target;
  return url;
}

std::vector<std::pair<std::string, std::string>> handshake_headers(const http::Headers& client) {
  static constexpr std::string_view kHandshake[] = {"sec-websocket-key", "sec-websocket-version",
                                                    "sec-websocket-protocol", "sec-websocket-extensions",
                                                    proxy::kServiceTokenHeader};
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : client) {
    if (proxy::is_hop_by_hop(h.name)) continue;
    bool skip = false;
    for (auto name : kHandshake) skip = skip || h.name == name;
    if (skip || !http::is_valid_header_name(h.name) || !http::is_valid_header_value(h.value)) continue;
    out.emplace_back(h.name, h.value);
  }
  return out;
}

// 1004, 1005, 1006 and 1015 are reserved and may not be sent, so they become 1011; 3000 to 4999
// pass through.
std::uint16_t wire_close_code(std::uint16_t code) {
  if (code < 1000 || code >= 5000) return 1011;
  if (code == 1004 || code == 1005 || code == 1006 || code == 1015) return 1011;
  if (code >= 1016 && code <= 2999) return 1011;
  return code;
}

}  // namespace corvaned::ws_proxy
