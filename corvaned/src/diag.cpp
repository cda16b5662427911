/*
 * Answers with the child's current status snapshot as JSON, status 200.
 */
#include "corvaned/diag.hpp"

#include "corvaned/state.hpp"

namespace corvaned::diag {

http::Response child(const AppState& state) { return http::Response::json(200, state.child_status().snapshot()); }

}  // namespace corvaned::diag
