#pragma once
// HTTP/1.1 message heads written straight from our header map, for the
// relay's hot path: going through the HTTP library's own message would copy
// every field into it first, one allocation each. The bytes are those the
// library writes for the same message (tests compare the two). Private to the
// daemon.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvaned/http_message.hpp"

namespace corvaned::http {

// The request head sent to the backend: request line, "Host: `host`", the
// map's headers and, when a body follows, its framing (Content-Length when
// `content_length` is known, else chunked), which replaces any length the
// map carries. `out` is overwritten; its capacity is reused.
void write_request_head(std::string& out, std::string_view method, std::string_view target, std::string_view host,
                        const Headers& headers, bool has_body, std::optional<std::uint64_t> content_length);

// The response head sent to a client of HTTP `version` (10 or 11): status
// line with the standard reason phrase, the map's headers, a Date unless the
// map has one, Content-Length when given or chunked transfer coding when
// asked (either replaces the map's length), and the Connection header that `keep_alive`
// needs for that version. The map holds no Connection header.
void write_response_head(std::string& out, unsigned version, unsigned status, const Headers& headers,
                         std::optional<std::uint64_t> content_length, bool chunked, bool keep_alive);

}  // namespace corvaned::http
