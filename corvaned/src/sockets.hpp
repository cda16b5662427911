#pragma once
// Hand-over points from an HTTP/1.1 session to the two WebSocket services.
// Beast types appear here only; this header stays private to the daemon.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "corvaned/http_message.hpp"
#include "corvaned/state.hpp"

namespace corvaned {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

namespace ws {
// Answers the upgrade (with `extra` headers on the 101) and relays events.
boost::asio::awaitable<void> run_events_socket(boost::beast::tcp_stream stream, UpgradeRequest request,
                                               http::Headers extra, AppState state);
}

namespace ws_proxy {
// Answers the upgrade and bridges the connection to the backend.
boost::asio::awaitable<void> run_bridge(boost::beast::tcp_stream stream, UpgradeRequest request,
                                        http::Headers extra, http::Request parsed, AppState state);
}

}  // namespace corvaned
