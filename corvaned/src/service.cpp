/*
 * Takes a parsed request to its response: the host check comes first, then CORS preflight, then
 * the route table, and CORS handling is applied to whatever routing returned. A route's own
 * handler runs here after its body has been buffered, while fallback requests go to the proxy with
 * the body still unread. For a WebSocket the result is only a 101 and an outcome kind, which tells
 * the session to hand the socket over. The session drives the request's trace separately, around
 * that call.
 */
#include "service.hpp"

#include "corvaned/diag.hpp"
#include "corvaned/health.hpp"
#include "corvaned/host_rule.hpp"
#include "corvaned/internal.hpp"
#include "corvaned/proxy.hpp"

namespace corvaned::server {

namespace {

constexpr const char* kOnRequest = "tower_http::trace::on_request";
constexpr const char* kOnResponse = "tower_http::trace::on_response";
constexpr const char* kOnEos = "tower_http::trace::on_eos";
constexpr const char* kOnFailure = "tower_http::trace::on_failure";

std::string millis_since(std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return std::to_string(ms) + " ms";
}

// Reads the body whole, up to the limit of the own routes. A body cut short
// or badly framed is a failure: the route must not run on part of it.
boost::asio::awaitable<crv::Status> read_body(http::Request& request) {
  // With no body to read this succeeds at once, so the handler runs with `body` as it was.
  if (!request.has_body || !request.body_stream) co_return crv::Status{};
  char buf[16 * 1024];
  while (!request.body_stream->done()) {
    auto n = co_await request.body_stream->read_some(buf, sizeof buf);
    if (!n) co_return tl::unexpected(n.error());
    if (*n == 0) break;
    // Exactly the limit still fits; one byte more is too large. That case returns success with the
    // flag set and the partial body cleared, so the handler still runs and can tell it from an
    // empty body. The rest stays unread, which makes the session close the connection after the
    // answer.
    if (request.body.size() + *n > router::kBodyLimit) {
      request.body_too_large = true;
      request.body.clear();
      co_return crv::Status{};
    }
    request.body.append(buf, *n);
  }
  co_return crv::Status{};
}

}  // namespace

// Only a pointer to the request is kept, so the request must outlive the trace and still hold its
// method, target and version when a span is opened. The debug level is sampled once here, so one
// request logs either its start and its end or neither.
Trace::Trace(const http::Request& request) : request_(&request), start_(std::chrono::steady_clock::now()) {
  debug_ = logging::enabled(logging::Level::Debug, kOnRequest);
  if (debug_) {
    open_span();
    logging::event(logging::Level::Debug, kOnRequest, "started processing request", {}, &spans_);
  }
}

void Trace::open_span() {
  // The span is made once and reused. With debug logging off, it is first made when a failure has
  // to be logged.
  if (!spans_.empty()) return;
  spans_.push_back(logging::Span{
      "request", {{"method", request_->method}, {"uri", request_->target}, {"version", request_->version}}});
}

void Trace::finished(unsigned status) {
  if (debug_) {
    logging::event(logging::Level::Debug, kOnResponse, "finished processing request",
                   {{"latency", millis_since(start_)}, {"status", static_cast<std::uint64_t>(status)}}, &spans_);
  }
  if (status >= 500 && status <= 599) {
    // An expected failure, say a 503 foreseen by whoever set the flag, is logged at debug level
    // instead of error. The level is tested afresh because `debug_` says nothing about whether
    // errors are logged.
    const auto level = request_->expected_failure ? logging::Level::Debug : logging::Level::Error;
    if (!logging::enabled(level, kOnFailure)) return;
    open_span();
    logging::event(level, kOnFailure, "response failed",
                   {{"classification", "Status code: " + http::status_display(status)},
                    {"latency", millis_since(start_)}},
                   &spans_);
  }
}

// Called by the session only once a streamed body has been written to its end; a body that breaks
// midway leaves no such event.
void Trace::end_of_stream(unsigned status) {
  if (debug_) {
    logging::event(logging::Level::Debug, kOnEos, "end of stream",
                   {{"stream_duration", millis_since(start_)}, {"status", static_cast<std::uint64_t>(status)}},
                   &spans_);
  }
}

// Returns the answer for the first handshake condition that fails, or nothing when the upgrade may
// go ahead. The connection's own ability to upgrade is tested last, so a malformed handshake gets
// its specific 400 even over HTTP/1.0.
std::optional<http::Response> websocket_refusal(const http::Request& request, bool can_upgrade) {
  if (request.method != "GET") return http::Response::text(405, "Request method must be `GET`");
  const auto* connection = request.headers.first("connection");
  // A substring search, since the header may list several options: "keep-alive, Upgrade" passes.
  if (!connection || http::to_lower(*connection).find("upgrade") == std::string::npos) {
    return http::Response::text(400, "Connection header did not include 'upgrade'");
  }
  const auto* upgrade = request.headers.first("upgrade");
  if (!upgrade || !http::iequals(*upgrade, "websocket")) {
    return http::Response::text(400, "`Upgrade` header did not include 'websocket'");
  }
  const auto* version = request.headers.first("sec-websocket-version");
  if (!version || *version != "13") {
    return http::Response::text(400, "`Sec-WebSocket-Version` header did not include '13'");
  }
  if (!request.headers.contains("sec-websocket-key")) {
    return http::Response::text(400, "`Sec-WebSocket-Key` header missing");
  }
  if (!can_upgrade) {
    return http::Response::text(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  }
  return std::nullopt;
}

router::Router build_router(std::vector<router::Route> extra) {
  router::Router r;
  r.add("GET", "/healthz", router::sync([](http::Request&, const AppState&) { return health::healthz(); }));
  r.add("GET", "/readyz", [](http::Request& req, const AppState& state) { return health::readyz(state, req); });
  r.add("GET", "/_diag/child", router::sync([](http::Request&, const AppState& state) { return diag::child(state); }));
  // The null handler is never called: `route` returns for this kind before it reaches the handler.
  r.add("GET", "/ws/events", nullptr, router::Kind::EventsWs);
  r.add("POST", "/_internal/events",
        router::sync([](http::Request& req, const AppState& state) { return internal::publish_event(req, state); }));
  // Added last, so an extra route with the method and path of one above is ignored by
  // `Router::add` and cannot replace it.
  for (auto& route : extra) r.add(std::move(route.method), std::move(route.path), std::move(route.handler), route.kind);
  return r;
}

Service::Service(AppState state, router::Router router, CorsLayer cors)
    : state_(std::move(state)), router_(std::move(router)), cors_(std::move(cors)) {}

// Sets `kind` only when the socket is to be handed over; on other paths it is left as the caller
// passed it.
boost::asio::awaitable<http::Response> Service::route(http::Request& request, bool can_upgrade,
                                                      Outcome::Kind& kind) {
  auto match = router_.match(request.method, request.path());
  switch (match.outcome) {
    case router::Match::Outcome::NotFound:
      co_return http::Response::empty(404);
    case router::Match::Outcome::MethodNotAllowed: {
      auto response = http::Response::empty(405);
      response.headers.append("allow", match.allow);
      co_return response;
    }
    case router::Match::Outcome::Fallback:
      // When the connection cannot be upgraded, as with HTTP/1.0, an upgrade request is forwarded
      // like any other.
      if (can_upgrade && proxy::is_websocket_upgrade(request)) {
        if (auto refusal = origin_refusal(request)) co_return std::move(*refusal);
        kind = Outcome::Kind::BridgeSocket;
        // This 101 is not written as a response. The session sees the changed kind, takes only the
        // headers from it and passes them to the bridge.
        co_return http::Response::empty(101);
      }
      co_return co_await proxy::forward(request, state_);
    case router::Match::Outcome::Route:
      break;
  }
  const auto& route = *match.route;
  switch (route.kind) {
    case router::Kind::EventsWs: {
      if (auto refusal = websocket_refusal(request, can_upgrade)) co_return std::move(*refusal);
      if (auto refusal = origin_refusal(request)) co_return std::move(*refusal);
      kind = Outcome::Kind::EventsSocket;
      co_return http::Response::empty(101);
    }
    case router::Kind::Fallback:
      co_return co_await proxy::forward(request, state_);
    case router::Kind::Plain:
      break;
  }
  // Buffering waits until the route is known to be plain, because the proxy paths above need the
  // body stream untouched.
  if (auto read = co_await read_body(request); !read) {
    co_return http::Response::text(400, "Failed to buffer the request body: " + read.error().full());
  }
  co_return co_await route.handler(request, state_);
}

std::optional<http::Response> Service::origin_refusal(const http::Request& request) const {
  // A browser page may open a socket only from an origin the CORS policy
  // allows; a client that sends no Origin is no browser page.
  if (const auto* origin = request.headers.first("origin"); origin && !cors_.origin_allowed(*origin)) {
    return http::Response::text(403, "origin not allowed");
  }
  return std::nullopt;
}

boost::asio::awaitable<Service::Outcome> Service::handle(http::Request& request, bool can_upgrade) {
  Outcome outcome;
  // Runs before anything else, so a refused host reaches neither preflight nor a handler, and its
  // answer skips the CORS step below.
  if (auto refusal = host_refusal(request, state_.config().bind)) {
    outcome.response = std::move(*refusal);
    co_return outcome;
  }
  // Every OPTIONS request ends here, whatever its path, so a route registered for that method
  // would not be reached.
  if (request.method == "OPTIONS") {
    outcome.response = cors_.preflight(request);
    co_return outcome;
  }
  outcome.response = co_await route(request, can_upgrade, outcome.kind);
  // Covers 404, 405 and 101 answers too; for a 101 the headers added here travel on with the
  // socket.
  cors_.apply(request, outcome.response);
  co_return outcome;
}

}  // namespace corvaned::server
