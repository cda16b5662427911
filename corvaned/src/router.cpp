/*
 * Keeps a list of routes and resolves a method and path against it by a linear scan in the order
 * they were added, with exact path comparison.
 */
#include "corvaned/router.hpp"

namespace corvaned::router {

void Router::add(std::string method, std::string path, Handler handler, Kind kind) {
  for (const auto& r : routes_) {
    // The first registration of a method and path wins; a later duplicate is dropped silently.
    if (r.method == method && r.path == path) return;
  }
  routes_.push_back(Route{std::move(method), std::move(path), std::move(handler), kind});
}

Match Router::match(std::string_view method, std::string_view path) const {
  Match m;
  bool path_known = false;
  std::vector<std::string_view> allowed;
  for (const auto& r : routes_) {
    if (r.path != path) continue;
    path_known = true;
    if (r.method == method || (method == "HEAD" && r.method == "GET")) {
      m.outcome = Match::Outcome::Route;
      // Points into `routes_`, so the match is usable only while the router lives and gains no
      // routes.
      m.route = &r;
      return m;
    }
    allowed.push_back(r.method);
    if (r.method == "GET") allowed.push_back("HEAD");
  }
  if (path_known) {
    m.outcome = Match::Outcome::MethodNotAllowed;
    for (auto a : allowed) {
      if (!m.allow.empty()) m.allow += ",";
      m.allow += a;
    }
    return m;
  }
  // Needs something after the prefix: "/api/x" falls back, while "/api/" keeps the default
  // outcome.
  if (path.size() > 5 && path.substr(0, 5) == "/api/") {
    m.outcome = Match::Outcome::Fallback;
    return m;
  }
  return m;
}

Handler sync(std::function<http::Response(http::Request&, const AppState&)> fn) {
  return [fn = std::move(fn)](http::Request& req, const AppState& state) -> boost::asio::awaitable<http::Response> {
    co_return fn(req, state);
  };
}

}  // namespace corvaned::router
