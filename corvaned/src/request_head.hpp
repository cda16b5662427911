#pragma once
// What an HTTP/1.1 request head must satisfy before anything acts on it: a
// body framing the daemon reads the same way as every peer behind it, one
// valid Host, and the Connection options of all its lines. Private to the
// daemon.
#include <string_view>

#include "corvaned/http_message.hpp"

namespace corvaned::server {

// No Transfer-Encoding at all, or one whose codings, over all its lines, are
// exactly one `chunked`. Anything else (a coding the
// daemon does not decode, `chunked` twice, `chunked` with parameters) leaves
// the body's length open to another reading than ours.
bool transfer_coding_acceptable(const http::Headers& headers);

// uri-host [ ":" port ]: a bracketed IP literal or a registered name of
// unreserved, sub-delimiter and percent-encoded characters (possibly empty).
bool is_valid_host(std::string_view value);

// HTTP/1.1 needs exactly one Host line; HTTP/1.0 at most one. Its value must be valid.
bool host_acceptable(const http::Headers& headers, unsigned version);

// Whether the client asked to keep the connection open, from the options of
// every Connection line.
bool keep_alive_asked(unsigned version, const http::Headers& headers);

}  // namespace corvaned::server
