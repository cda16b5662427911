#pragma once
// Which host a request may name. A daemon listening on loopback only answers
// requests addressed to localhost or a loopback address: a web page whose own
// name was pointed at 127.0.0.1 (DNS rebinding) still sends that name, and
// would otherwise read the daemon as if it were its own origin. Bound beyond
// loopback, clients name the machine as they like.
#include <optional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "corvaned/http_message.hpp"

namespace corvaned::server {

// True when `host` (a Host value or an HTTP/2 :authority) names localhost or
// a loopback address, with or without a port.
bool names_loopback(std::string_view host);

// The 421 answer for a request that names another host while the daemon
// listens on the loopback address `bind`; nothing when the request may pass.
std::optional<http::Response> host_refusal(const http::Request& request, const boost::asio::ip::address& bind);

}  // namespace corvaned::server
