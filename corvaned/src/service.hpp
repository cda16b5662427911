#pragma once
// What every request passes through, whatever its protocol: the request-trace
// layer, the CORS layer and the router. Sessions turn wire messages into
// http::Request, ask the service, and write what it answers.
#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "corvaned/cors.hpp"
#include "corvaned/http_message.hpp"
#include "corvaned/logging.hpp"
#include "corvaned/router.hpp"
#include "corvaned/state.hpp"

namespace corvaned::server {

// The request-trace layer's events for one request. `request` must stay
// unchanged until finished(): the span is built from it only when an event
// is logged.
class Trace {
 public:
  explicit Trace(const http::Request& request);
  // The response head is ready.
  void finished(unsigned status);
  // A streamed body ended.
  void end_of_stream(unsigned status);

 private:
  void open_span();

  const http::Request* request_;
  std::chrono::steady_clock::time_point start_;
  std::vector<logging::Span> spans_;
  bool debug_ = false;
};

class Service {
 public:
  Service(AppState state, router::Router router, CorsLayer cors);

  struct Outcome {
    enum class Kind { Respond, EventsSocket, BridgeSocket };
    Kind kind = Kind::Respond;
    // For Respond the answer; for the sockets the extra headers of the 101.
    http::Response response;
  };

  // `can_upgrade`: an HTTP/1.1 connection that can switch protocols.
  boost::asio::awaitable<Outcome> handle(http::Request& request, bool can_upgrade);

  const AppState& state() const { return state_; }
  const CorsLayer& cors() const { return cors_; }

 private:
  boost::asio::awaitable<http::Response> route(http::Request& request, bool can_upgrade, Outcome::Kind& kind);
  // The 403 for a socket opened by a page of an origin the policy does not allow.
  std::optional<http::Response> origin_refusal(const http::Request& request) const;

  AppState state_;
  router::Router router_;
  CorsLayer cors_;
};

// The framework's refusal of a request to a WebSocket route that is not a
// valid upgrade, if it is not.
std::optional<http::Response> websocket_refusal(const http::Request& request, bool can_upgrade);

// Registers the daemon's own five routes, then `extra` (the graph routes).
router::Router build_router(std::vector<router::Route> extra);

}  // namespace corvaned::server
