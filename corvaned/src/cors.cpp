/*
 * Decides which browser origins may read the daemon's answers and writes the CORS headers. The
 * origin setting is parsed once into a CorsLayer, which holds either a wildcard flag or a list of
 * exact strings. allow_origin judges a request against it, and both preflight and apply rely on
 * that verdict. A refused origin still gets its response, only without the allow-origin header,
 * and the browser does the blocking.
 */
#include "corvaned/cors.hpp"

#include "corvaned/logging.hpp"

namespace corvaned::server {

namespace {

constexpr const char* kAllowMethods = "GET,POST,PUT,PATCH,DELETE,OPTIONS,HEAD";
constexpr const char* kAllowHeaders =
    "accept,authorization,content-type,x-staff-id,x-zentha-store,x-classification-level,x-admin-password,"
    "if-none-match,x-timezone";
// Seconds for which a browser may reuse a preflight answer, here ten minutes.
constexpr const char* kMaxAge = "600";
// Tells caches that the answer depends on these request headers, so one origin's copy is not
// served to another.
constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";

std::string trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Splits at commas and drops blank pieces, so "a, ,b" gives a and b. An absent setting, or one
// with nothing but commas and blanks, selects the desktop defaults.
CorsLayer CorsLayer::from_origins(const std::optional<std::string>& origins, std::vector<Skipped>* skipped) {
  std::vector<std::string> pieces;
  std::string_view text = origins ? std::string_view(*origins) : std::string_view();
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto end = comma == std::string_view::npos ? text.size() : comma;
    auto piece = trim(text.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  CorsLayer layer;
  if (pieces.empty()) {
    std::string scheme = kDesktopScheme;
    layer.origins_ = {scheme + "://localhost", "https://" + scheme + ".localhost", "http://localhost:1420",
                      "http://127.0.0.1:1420"};
    return layer;
  }
  // A star anywhere overrides the rest. This runs before validation, so with a star present no
  // other entry is reported as skipped.
  for (const auto& p : pieces) {
    if (p == "*") {
      layer.any_ = true;
      layer.origins_.clear();
      return layer;
    }
  }
  for (auto& p : pieces) {
    // Invalid entries are dropped one by one. If none survives, the list stays empty and no origin
    // is allowed; the desktop defaults do not come back.
    if (http::is_valid_header_value(p)) {
      layer.origins_.push_back(std::move(p));
    } else if (skipped) {
      skipped->push_back({std::move(p), "failed to parse header value"});
    }
  }
  return layer;
}

bool CorsLayer::origin_allowed(const std::string& origin) const {
  if (any_) return true;
  for (const auto& o : origins_) {
    if (o == origin) return true;
  }
  return false;
}

std::optional<std::string> CorsLayer::allow_origin(const http::Request& request) const {
  if (any_) return std::string("*");
  const auto* origin = request.headers.first("origin");
  // The header can carry only one origin, so the caller's own is echoed instead of the list.
  if (origin && origin_allowed(*origin)) return *origin;
  return std::nullopt;
}

http::Response CorsLayer::preflight(const http::Request& request) const {
  auto response = http::Response::empty(200);
  if (auto origin = allow_origin(request)) response.headers.append("access-control-allow-origin", *origin);
  response.headers.append("access-control-allow-methods", kAllowMethods);
  response.headers.append("access-control-allow-headers", kAllowHeaders);
  response.headers.append("access-control-max-age", kMaxAge);
  response.headers.append("vary", kVary);
  return response;
}

void CorsLayer::apply(const http::Request& request, http::Response& response) const {
  // Uses set, so a value already in the response is replaced and not doubled, which browsers would
  // reject.
  if (auto origin = allow_origin(request)) response.headers.set("access-control-allow-origin", *origin);
  response.headers.append("vary", kVary);
}

CorsLayer build_cors_layer(const std::optional<std::string>& origins) {
  std::vector<CorsLayer::Skipped> skipped;
  auto layer = CorsLayer::from_origins(origins, &skipped);
  for (auto& s : skipped) {
    logging::warn("corvaned::server", "skipping invalid CORS origin",
                  {{"origin", s.origin}, {"err", s.err}});
  }
  return layer;
}

}  // namespace corvaned::server
