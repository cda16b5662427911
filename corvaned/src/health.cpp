/*
 * Answers a liveness and a readiness check. Liveness is a fixed 200 that asks nobody; readiness
 * sends GET /readyz to the backend and turns the outcome into a 200 for a 2xx status, or a 503
 * with its reason for a timeout, a failed exchange or another status. A failed check is then
 * marked as expected or not from the child's start state.
 */
#include "corvaned/health.hpp"

#include "corvaned/http_client.hpp"
#include "corvaned/proxy.hpp"
#include "corvaned/state.hpp"

namespace corvaned::health {

using nlohmann::ordered_json;

http::Response healthz() { return http::Response::json(200, ordered_json{{"ok", true}, {"role", "corvaned"}}); }

http::Response readyz_timeout() {
  return http::Response::json(503, ordered_json{{"ok", false}, {"reason", "child_readyz_timeout"}});
}

http::Response readyz_unreachable(const std::string& detail) {
  return http::Response::json(503,
                              ordered_json{{"ok", false}, {"reason", "child_unreachable"}, {"detail", detail}});
}

// The child's body goes in as a JSON string, unparsed, so it need not be JSON itself.
http::Response readyz_not_ready(unsigned child_status, const std::string& child_body) {
  ordered_json body{{"ok", false}, {"reason", "child_not_ready"}, {"child_status", child_status}};
  body["child_body"] = child_body;
  return http::Response::json(503, body);
}

http::Response readyz_ready(const std::string& child_body, std::size_t subscribers) {
  // With exceptions off, text that is not JSON, such as the empty text of a failed read, gives a
  // discarded value; a plain ok then stands in for it.
  ordered_json child = ordered_json::parse(child_body, nullptr, false);
  if (child.is_discarded()) child = ordered_json{{"ok", true}};
  ordered_json body{{"ok", true}, {"role", "corvaned"}};
  body["child"] = std::move(child);
  body["subscribers"] = subscribers;
  return http::Response::json(200, body);
}

namespace {

// The body as text; a read failure gives the empty text. Invalid UTF-8 is
// replaced when the answer is written.
boost::asio::awaitable<std::string> read_text(http::BodyReader& body) {
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    auto n = co_await body.read_some(buf, sizeof buf);
    if (!n) co_return std::string();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  co_return out;
}

boost::asio::awaitable<http::Response> probe_backend(const AppState& state) {
  http::ClientRequest probe;
  probe.method = "GET";
  probe.port = state.config().backend_port;
  probe.target = "/readyz";
  probe.headers.append(proxy::kServiceTokenHeader, state.service_token());
  // The two seconds cover connecting as well as the wait for the answer's head.
  auto answer = co_await state.http().send(std::move(probe), {std::chrono::seconds(2), std::nullopt});
  if (!answer) {
    if (answer.error().timeout) co_return readyz_timeout();
    co_return readyz_unreachable(answer.error().text);
  }
  // Read before finish(), which closes the connection if the body has not been read to its end.
  auto text = co_await read_text(*answer->body);
  co_await answer->body->finish();
  if (answer->status < 200 || answer->status > 299) co_return readyz_not_ready(answer->status, text);
  co_return readyz_ready(text, state.events().receiver_count());
}

}  // namespace

boost::asio::awaitable<http::Response> readyz(const AppState& state, http::Request& request) {
  auto response = co_await probe_backend(state);
  // A backend's 204 has become a 200 by now, so any other status here is a failed check.
  if (response.status != 200) {
    request.expected_failure = state.child_status().starting_within(state.config().child_ready_timeout);
  }
  co_return response;
}

}  // namespace corvaned::health
