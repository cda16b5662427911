#pragma once
// The per-start service token shared only by the daemon and its backend child.
#include <cstddef>
#include <string>

namespace corvaned::service_token {

// 64 lower-case hex characters from 32 secure random bytes; also exported as
// CORVANE_SERVICE_TOKEN into the daemon's own environment. Call it before any
// thread of the runtime exists: it changes the process environment.
std::string mint();

// `bytes` secure random bytes as lower-case hex, high half first. Stops the
// process (status 101) when the random source fails.
std::string random_hex(std::size_t bytes);

}  // namespace corvaned::service_token
