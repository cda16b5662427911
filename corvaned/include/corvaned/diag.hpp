#pragma once
// `/_diag/child`: the backend child's lifecycle record.
#include "corvaned/http_message.hpp"

namespace corvaned {
class AppState;
}

namespace corvaned::diag {

http::Response child(const AppState& state);

}  // namespace corvaned::diag
