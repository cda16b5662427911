#pragma once
// The daemon's CORS policy: which origins may read its answers, and the
// preflight answer that the layer gives itself for every OPTIONS request.
#include <optional>
#include <string>
#include <vector>

#include "corvaned/http_message.hpp"

namespace corvaned::server {

// The desktop web view serves the interface under this custom URL scheme.
inline constexpr const char* kDesktopScheme = "corvane";

class CorsLayer {
 public:
  struct Skipped {
    std::string origin;
    std::string err;
  };

  // Builds the policy from CORS_ORIGINS (see server::build_cors_layer);
  // skipped pieces are reported, not logged.
  static CorsLayer from_origins(const std::optional<std::string>& origins, std::vector<Skipped>* skipped);

  bool allows_any() const { return any_; }
  const std::vector<std::string>& origins() const { return origins_; }
  // The Access-Control-Allow-Origin value for a request, if any.
  std::optional<std::string> allow_origin(const http::Request& request) const;
  // True when `origin` (an Origin header value) is allowed.
  bool origin_allowed(const std::string& origin) const;

  http::Response preflight(const http::Request& request) const;
  void apply(const http::Request& request, http::Response& response) const;

 private:
  bool any_ = false;
  std::vector<std::string> origins_;
};

// Logs WARN "skipping invalid CORS origin" for each skipped piece.
CorsLayer build_cors_layer(const std::optional<std::string>& origins);

}  // namespace corvaned::server
