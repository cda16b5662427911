#pragma once
// The daemon's route table: (method, exact path) -> handler, in registration
// order, with the `/api/` pass-through as the catch-all. Other modules (the
// graph routes) add their entries with Router::add.
#include <utility>  // before Asio on g++ 12
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "corvaned/http_message.hpp"

namespace corvaned {

class AppState;

namespace router {

using Handler = std::function<boost::asio::awaitable<http::Response>(http::Request&, const AppState&)>;

// How the server hands the request to a route.
enum class Kind {
  Plain,      // the body (if any) is read whole, up to the body limit, before the handler runs
  EventsWs,   // the `/ws/events` WebSocket
  Fallback,   // the `/api/*path` pass-through (streamed body, WebSocket bridge)
};

struct Route {
  std::string method;  // "GET", "POST"; GET also answers HEAD
  std::string path;
  Handler handler;
  Kind kind = Kind::Plain;
};

// Body limit of the routes that read their body whole.
constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

struct Match {
  enum class Outcome { Route, MethodNotAllowed, NotFound, Fallback };
  Outcome outcome = Outcome::NotFound;
  const Route* route = nullptr;
  std::string allow;  // the Allow header of a 405
};

class Router {
 public:
  // Adds a route; a second handler for the same (method, path) is ignored.
  void add(std::string method, std::string path, Handler handler, Kind kind = Kind::Plain);
  Match match(std::string_view method, std::string_view path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Wraps a handler that does no I/O.
Handler sync(std::function<http::Response(http::Request&, const AppState&)> fn);

}  // namespace router
}  // namespace corvaned
