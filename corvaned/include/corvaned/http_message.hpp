#pragma once
// Protocol-neutral request and response records of the daemon's HTTP face.
// HTTP/1.1 (Beast) and HTTP/2 (nghttp2) sessions both turn their wire format
// into these, so routes, layers and the pass-through never see a socket.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace corvaned::http {

// A header map: lower-case names in the order each name first appeared, the
// values of one name together in arrival order (append keeps that shape).
class Headers {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };

  // `name` is lower-cased.
  void append(std::string_view name, std::string_view value);
  // For a parser, one field at a time: appended in arrival order, in
  // constant time. group() must follow before the map is read.
  void push(std::string_view name, std::string_view value);
  // Brings pushed fields into map order, in time linear in their number
  // (a head may hold thousands of names).
  void group();
  // Replaces every value of `name` with one value.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // Drops every entry `drop` accepts, keeping the order of the others.
  template <class Pred>
  void remove_if(Pred drop) {
    std::erase_if(entries_, drop);
  }
  // First value of `name` (case-insensitive), if any.
  const std::string* first(std::string_view name) const;
  bool contains(std::string_view name) const { return first(name) != nullptr; }
  std::size_t count(std::string_view name) const;

  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

std::string to_lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
// A header value holds no control byte other than TAB and no DEL.
bool is_valid_header_value(std::string_view value);
// RFC 9110 token characters only, at least one.
bool is_valid_header_name(std::string_view name);

// A body that is read piece by piece. read_some returns 0 at the end.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual boost::asio::awaitable<crv::Result<std::size_t>> read_some(char* data, std::size_t size) = 0;
  // True once the end was read.
  virtual bool done() const = 0;
  // What can be had at once, without waiting for the peer (0: nothing, or
  // the end; done() tells which). Lets a session send the first piece of a
  // body together with the response head.
  virtual std::size_t read_ready(char* /*data*/, std::size_t /*size*/) { return 0; }
  // Stops a read in progress and every later one (it fails).
  virtual void abort() {}
  // Called once by the session after the response was sent or failed; waits
  // until work tied to the body (an upload pump) has stopped.
  virtual boost::asio::awaitable<void> finish() { co_return; }
};

// Whether a request's client is still there. Work done on its behalf (the
// upstream exchange) registers a stop that runs when the client goes away.
// Used on the request's own strand only.
class Abandon {
 public:
  bool gone() const { return gone_; }
  // `stop` runs once the client is gone (at once when it is gone already);
  // it replaces an earlier one.
  void on_gone(std::function<void()> stop) {
    if (gone_) {
      if (stop) stop();
      return;
    }
    stop_ = std::move(stop);
  }
  // Asks the session to look out for the client's end. An HTTP/2 session
  // learns of it anyway; an HTTP/1.1 one watches its socket only when asked.
  void watch() {
    if (auto w = std::exchange(watch_, nullptr)) w();
  }

  // For sessions.
  void set_watch(std::function<void()> watch) { watch_ = std::move(watch); }
  void client_gone() {
    if (gone_) return;
    gone_ = true;
    watch_ = nullptr;
    if (auto stop = std::exchange(stop_, nullptr)) stop();
  }

 private:
  bool gone_ = false;
  std::function<void()> stop_;
  std::function<void()> watch_;
};

struct Request {
  std::string method;        // "GET"
  std::string target;        // the raw request target, path and query
  std::string version;       // "HTTP/1.1", "HTTP/2.0"
  Headers headers;
  // HTTP/2's :authority, the host the client addresses (HTTP/1.1 has Host).
  std::optional<std::string> authority;
  boost::asio::ip::address peer_ip;
  std::uint16_t peer_port = 0;
  // Length announced by the client, when it announced one.
  std::optional<std::uint64_t> content_length;
  // True when a body follows the head (possibly of unknown length).
  bool has_body = false;
  // The whole body, read by the server before an own route runs.
  std::string body;
  // The body was over the limit of the own routes (only part of it was read).
  bool body_too_large = false;
  // The body as a stream; set for the pass-through instead of `body`.
  std::shared_ptr<BodyReader> body_stream;
  // Set by the session: tells when the client went away.
  std::shared_ptr<Abandon> abandon;
  // Set by a route whose 5xx answer is a normal passing state (the backend
  // still starting): the request trace logs it at debug, not as a failure.
  bool expected_failure = false;

  std::string_view path() const;
  std::optional<std::string_view> query() const;
  // "127.0.0.1:53122" or "[::1]:53122".
  std::string peer_text() const;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  // When set, the body streams from here and `body` is unused.
  std::shared_ptr<BodyReader> stream;

  static Response empty(unsigned status);
  static Response json(unsigned status, const nlohmann::ordered_json& value);
  static Response text(unsigned status, std::string body);
};

// "Service Unavailable" for 503; empty for unknown codes.
std::string_view reason_phrase(unsigned status);
// The classification text of the request-trace layer: "503 Service Unavailable".
std::string status_display(unsigned status);
// "Sun, 06 Nov 1994 08:49:37 GMT" for now.
std::string http_date_now();

}  // namespace corvaned::http
