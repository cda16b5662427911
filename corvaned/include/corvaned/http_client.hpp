#pragma once
// The daemon's one shared HTTP/1.1 client to the backend child: pooled
// connections (idle ones kept 30 s), a 5 s connect timeout, no read timeout
// of its own, streaming bodies both ways. Callers give each request its limits.
#include <utility>  // before Asio on g++ 12
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "corvaned/http_message.hpp"

namespace corvaned::http {

struct ClientRequest {
  std::string method;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string target = "/";
  Headers headers;  // end-to-end headers; the client adds host and framing
  // The body to stream upward (null: none). Framed with content_length when
  // given, else chunked.
  std::shared_ptr<BodyReader> body;
  std::optional<std::uint64_t> content_length;
  // The client this request is made for, if any: when it goes away the
  // exchange is cut and its connection closed, at whatever stage it is.
  std::shared_ptr<Abandon> abandon;
};

struct ClientResponse {
  unsigned status = 0;
  Headers headers;
  // Never null; reads nothing ahead. Its finish() ends the upload, if any.
  std::shared_ptr<BodyReader> body;
};

struct ClientLimits {
  // From the start of the request until the response head has arrived.
  std::chrono::steady_clock::duration head;
  // From the start of the request until the body has been read; none: no limit after the head.
  std::optional<std::chrono::steady_clock::duration> total;
};

struct ClientError {
  bool timeout = false;
  // The request's own body could not be read from its source (cut short or
  // badly framed by whoever sends it): no failure of the peer's.
  bool body_unreadable = false;
  std::string text;   // display form
  std::string debug;  // debug form, for logs
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs on the caller's executor (a strand for multi-threaded use).
  boost::asio::awaitable<tl::expected<ClientResponse, ClientError>> send(ClientRequest request,
                                                                        ClientLimits limits);

  // Number of idle pooled connections (for tests).
  std::size_t idle_count() const;

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace corvaned::http
