/*
 * Refuses requests that name a foreign host while the daemon is bound to a loopback address.
 * host_refusal runs the request's authority and each Host header through names_loopback, which
 * judges the text alone, without a DNS lookup; one foreign name is enough for a 421. An empty
 * optional means no refusal.
 */
#include "corvaned/host_rule.hpp"

#include <string>

namespace corvaned::server {

namespace {

namespace ip = boost::asio::ip;

bool is_loopback(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

// Empty text passes, so "localhost:" is accepted like "localhost".
bool port_text(std::string_view port) {
  if (port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool names_loopback(std::string_view host) {
  boost::system::error_code ec;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const auto rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !port_text(rest.substr(1)))) return false;
    const auto literal = host.substr(1, close - 1);
    // The address parser takes a scope suffix, as in ::1%lo, so that form is turned away before
    // it.
    if (literal.find('%') != std::string_view::npos) return false;
    const auto address = ip::make_address_v6(std::string(literal), ec);
    return !ec && is_loopback(address);
  }
  const auto colon = host.find(':');
  if (colon != std::string_view::npos) {
    // An IPv6 address without brackets fails here: "::1" is split at its first colon, and the ":1"
    // left over is not all digits.
    if (!port_text(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  if (http::iequals(host, "localhost")) return true;
  const auto address = ip::make_address_v4(std::string(host), ec);
  return !ec && address.is_loopback();
}

std::optional<http::Response> host_refusal(const http::Request& request, const ip::address& bind) {
  if (!is_loopback(bind)) return std::nullopt;
  // Every name the request gives must pass, and it must give one.
  bool named = false;
  bool foreign = false;
  auto check = [&](std::string_view host) {
    named = true;
    if (!names_loopback(host)) foreign = true;
  };
  if (request.authority) check(*request.authority);
  for (const auto& h : request.headers) {
    if (http::iequals(h.name, "host")) check(h.value);
  }
  if (named && !foreign) return std::nullopt;
  return http::Response::json(
      421, {{"detail", "Misdirected request: this daemon answers only requests for localhost or a loopback address"}});
}

}  // namespace corvaned::server
