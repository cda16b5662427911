#pragma once
// `/healthz` and `/readyz`: the daemon's liveness and the whole stack's readiness.
#include <utility>  // before Asio on g++ 12
#include <boost/asio/awaitable.hpp>

#include "corvaned/http_message.hpp"

namespace corvaned {
class AppState;
}

namespace corvaned::health {

http::Response healthz();
// Probes the backend's /readyz with the service token (2 s for the head). A
// 503 while the backend is within its start-up time-out marks `request` as an
// expected failure.
boost::asio::awaitable<http::Response> readyz(const AppState& state, http::Request& request);

// The answer for a probe outcome (kept apart from the I/O for tests).
http::Response readyz_timeout();
http::Response readyz_unreachable(const std::string& detail);
http::Response readyz_not_ready(unsigned child_status, const std::string& child_body);
http::Response readyz_ready(const std::string& child_body, std::size_t subscribers);

}  // namespace corvaned::health
