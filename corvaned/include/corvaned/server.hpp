#pragma once
// The daemon's HTTP server task: binds the configured address, serves every
// connection (HTTP/1.1, WebSocket upgrades, cleartext HTTP/2 with prior
// knowledge) through the trace and CORS layers and the route table, and
// drains once the shutdown flag is raised.
#include <utility>  // before Asio on g++ 12
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "corvaned/cors.hpp"
#include "corvaned/router.hpp"
#include "corvaned/shutdown.hpp"
#include "corvaned/state.hpp"

namespace boost::asio {
class io_context;
}

namespace corvaned::server {

// `graph_routes` are registered after the daemon's own five routes and before
// the `/api/*path` pass-through. Runs on an io_context executor. `loops`:
// event loops each run by one thread, over which the connections are spread;
// none: every connection gets a strand of the caller's io_context.
boost::asio::awaitable<crv::Status> serve(AppState state, Shutdown shutdown,
                                          std::vector<router::Route> graph_routes = {},
                                          std::vector<boost::asio::io_context*> loops = {});

}  // namespace corvaned::server
