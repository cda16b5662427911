#pragma once
// A streamed HTTP POST over libcurl: the answer's head first, then the body
// pulled chunk by chunk with a bounded wait, so that a caller can look at
// other things (a cancel flag) while a stream is idle.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace crv::swarm {

struct StreamOptions {
  // Longest silence: counted from the start of the request until the answer
  // begins, then between two pieces of the body. Zero: no limit.
  std::chrono::milliseconds read_timeout{0};
  // Limit on the whole exchange, body included. Zero: no limit.
  std::chrono::milliseconds total_timeout{0};
  // Polled while waiting; true aborts the exchange.
  std::function<bool()> stop;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The HTTP library's one-time set-up; false (and the cause) when it failed.
bool http_client_init(std::string& error);

// Header values must be sendable as they are: no CR, LF or other control
// character (a horizontal tab excepted).
bool valid_header_value(std::string_view value);

class HttpStream {
 public:
  enum class Read { Chunk, Idle, End, Failed };

  // Sends the request and waits for the answer's head. The error is the
  // client's text.
  static tl::expected<std::unique_ptr<HttpStream>, std::string> post(const std::string& url, std::string body,
                                                                     const Headers& headers, StreamOptions options);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  int status() const;
  // The next piece of the body, waiting at most `wait`: Chunk (in `chunk`),
  // Idle (nothing yet), End, or Failed (the cause in `error`).
  Read next(std::string& chunk, std::chrono::milliseconds wait, std::string& error);

  struct Impl;

 private:
  explicit HttpStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "404 Not Found"
std::string status_text(int status);

}  // namespace crv::swarm
