#include "corvaned/proxy.hpp"

#include <array>
#include <cstdint>

#include "corvaned/http_client.hpp"
#include "corvaned/logging.hpp"
#include "corvaned/state.hpp"

namespace corvaned::proxy {

namespace {
constexpr std::array<std::string_view, 9> kHopByHop = {
    "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
    "trailers",   "transfer-encoding", "upgrade", "host"};

constexpr std::uint64_t kHopByHopLengths = [] {
  std::uint64_t bits = 0;
  for (auto h : kHopByHop) bits |= std::uint64_t{1} << h.size();
  return bits;
}();

bool contains_upgrade_token(const std::string& value) {
  return http::to_lower(value).find("upgrade") != std::string::npos;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += n;
  }
  return true;
}
}  // namespace

bool is_hop_by_hop(std::string_view name) {
  // Most names differ in length from every hop-by-hop one: only a name of a
  // matching length is compared.
  if (name.size() >= 64 || !(kHopByHopLengths & (std::uint64_t{1} << name.size()))) return false;
  for (auto h : kHopByHop) {
    if (http::iequals(h, name)) return true;
  }
  return false;
}

bool is_websocket_upgrade(const http::Request& request) {
  if (request.method != "GET") return false;
  const auto* connection = request.headers.first("connection");
  if (!connection || !is_valid_utf8(*connection) || !contains_upgrade_token(*connection)) return false;
  const auto* upgrade = request.headers.first("upgrade");
  if (!upgrade || !http::iequals(*upgrade, "websocket")) return false;
  const auto* version = request.headers.first("sec-websocket-version");
  if (!version || *version != "13") return false;
  return request.headers.contains("sec-websocket-key");
}

std::string upstream_url(std::uint16_t port, std::string_view target) {
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  url += target.empty() ? std::string_view("/") : target;
  return url;
}

http::Headers upstream_headers(const http::Headers& incoming, const std::string& token) {
  // The incoming map is in map order already: a copy less the dropped pairs
  // keeps it, without looking up each name again.
  http::Headers out = incoming;
  out.remove_if([](const http::Headers::Entry& h) {
    return is_hop_by_hop(h.name) || !http::is_valid_header_value(h.value);
  });
  if (http::is_valid_header_value(token)) out.set(kServiceTokenHeader, token);
  return out;
}

namespace {
// downstream_headers, in place, for a map that is not needed afterwards.
http::Headers take_downstream_headers(http::Headers&& upstream) {
  upstream.remove_if([](const http::Headers::Entry& h) {
    return !http::is_valid_header_name(h.name) || is_hop_by_hop(h.name) || !http::is_valid_header_value(h.value);
  });
  return std::move(upstream);
}

// A file the backend serves (an agent's HTML or SVG) may be opened as a page
// of its own, for instance from a preview's "open in new tab": there it must
// not run script as the daemon's origin, which reads every graph route, nor
// be sniffed into markup. Readers that fetch, and images, ignore both. A
// policy of the backend's own stays beside this one: both apply.
void confine_as_document(http::Headers& headers) {
  headers.append("content-security-policy", "sandbox");
  headers.set("x-content-type-options", "nosniff");
}
}  // namespace

http::Headers downstream_headers(const http::Headers& upstream) {
  return take_downstream_headers(http::Headers(upstream));
}

boost::asio::awaitable<tl::expected<http::Response, ProxyError>> do_forward(http::Request& request,
                                                                           const AppState& state) {
  const auto port = state.config().backend_port;
  if (logging::enabled(logging::Level::Debug, "corvaned::proxy")) {
    logging::debug("corvaned::proxy", "proxy: forward",
                   {{"method", request.method}, {"upstream", upstream_url(port, request.target)}});
  }
  if (!http::is_valid_header_name(request.method)) {
    co_return tl::unexpected(ProxyError{ProxyError::Kind::Other, "bad method: invalid HTTP method",
                                        "Other(\"bad method: invalid HTTP method\")"});
  }
  http::ClientRequest upstream;
  upstream.method = request.method;
  upstream.port = port;
  upstream.target = request.target.empty() ? std::string("/") : request.target;
  upstream.headers = upstream_headers(request.headers, state.service_token());
  upstream.abandon = request.abandon;
  if (request.abandon) request.abandon->watch();
  if (request.has_body && request.body_stream) {
    upstream.body = request.body_stream;
    upstream.content_length = request.content_length;
  }
  auto answer = co_await state.http().send(std::move(upstream), {kTimeout, kTimeout});
  if (!answer) {
    co_return tl::unexpected(ProxyError{ProxyError::Kind::Upstream, "upstream request failed: " + answer.error().text,
                                        "Upstream(" + answer.error().debug + ")", answer.error().body_unreadable});
  }
  if (answer->status < 100 || answer->status > 999) {
    auto text = "bad upstream status: invalid status code";
    co_return tl::unexpected(ProxyError{ProxyError::Kind::Other, text, std::string("Other(\"") + text + "\")"});
  }
  http::Response response;
  response.status = answer->status;
  response.headers = take_downstream_headers(std::move(answer->headers));
  confine_as_document(response.headers);
  response.stream = std::move(answer->body);
  co_return response;
}

boost::asio::awaitable<http::Response> forward(http::Request& request, const AppState& state) {
  auto result = co_await do_forward(request, state);
  if (result) co_return std::move(*result);
  if (result.error().request_body) {
    // A bad request, answered as such; the session closes the connection.
    logging::debug("corvaned::proxy", "proxy: request body unreadable", {{"err", result.error().debug}});
    co_return http::Response::text(400, "Failed to read the request body");
  }
  if (request.abandon && request.abandon->gone()) {
    // Nobody is left to answer: no failure of the backend's.
    logging::debug("corvaned::proxy", "proxy: client went away");
    co_return http::Response::empty(502);
  }
  logging::warn("corvaned::proxy", "proxy failed", {{"err", result.error().debug}});
  co_return http::Response::text(502, "corvaned proxy error: " + result.error().text);
}

}  // namespace corvaned::proxy
