#pragma once
// The requests of the agent commands: a JSON POST whose answer is read as a
// stream (on the shared client's settings), and a body-less POST of which
// only the status counts.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "desktop/http.hpp"
#include "desktop/sse_relay.hpp"

namespace crv::desktop {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A header value may not carry CR, LF or any other control character: such a
// value is refused, never sent.
bool is_safe_header_value(std::string_view value);

// Sends the POST and waits for the response head. `stop` is polled while
// waiting; when it turns true the request fails. The error is the client's
// text.
Result<StreamResponse> open_post_stream(const SharedHttpClient& client, const std::string& url,
                                        const std::vector<HttpHeader>& headers, std::string body,
                                        std::function<bool()> stop);

// POST without a body on a fresh client; the whole request is limited to
// `total`. Answers the status code.
Result<int> post_without_body(const std::string& url, std::chrono::milliseconds total);

// One path segment: every byte but the unreserved ones percent-encoded, and
// dots too when the segment is "." or "..".
std::string encode_path_segment(std::string_view segment);

}  // namespace crv::desktop
