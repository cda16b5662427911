#include "corvaned/server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "async_event.hpp"
#include "corvaned/logging.hpp"
#include "direct_parser.hpp"
#include "h2_session.hpp"
#include "http_head.hpp"
#include "request_head.hpp"
#include "service.hpp"
#include "sockets.hpp"
#include "write_now.hpp"

namespace corvaned::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

struct Conn {
  // Room reserved up front: Beast sizes each socket read by the free capacity.
  explicit Conn(tcp::socket socket) : stream(std::move(socket)), buffer(1 << 20) { buffer.reserve(kChunk); }
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  // Relays streamed bodies; made at the first one and kept, so that a request
  // allocates nothing this large.
  std::unique_ptr<std::array<char, kChunk>> chunk;
  // The head of the response being written, kept for the next one.
  std::string head;
  int hangup_waits = 0;  // pending waits of HangupWatch, which hold this connection
};

// What the server knows of one open connection, for the drain.
struct SessionCtl {
  asio::any_io_executor executor;
  std::weak_ptr<Conn> conn;
  bool idle = false;  // waiting for the next request head
  std::shared_ptr<DrainSignal> drain = std::make_shared<DrainSignal>();
  std::list<std::shared_ptr<SessionCtl>>::iterator self;  // its place in the server's list
};

// Notices a client that hangs up while its request is with the backend. It
// waits for the socket to turn readable once the request is in whole: data is
// the next request, left for the session; an error means the client is gone.
// An end of stream is a full close or only a half-close, which the socket
// cannot tell apart: before the answer has begun, an HTTP/1.1 client is sent
// an interim 100 (Continue), which every such client reads past and a closed
// socket answers with a reset; an HTTP/1.0 client, which must not get one, is
// taken as still there. Either then counts as gone only on an error. Once the
// answer streams, an end of stream counts as gone. The wait may outlive the
// exchange (it ends with the socket or the next request's bytes) and then does
// nothing.
struct HangupWatch : std::enable_shared_from_this<HangupWatch> {
  HangupWatch(std::weak_ptr<Conn> conn, std::weak_ptr<http::Abandon> abandon, bool body_read, bool http11)
      : conn(std::move(conn)), abandon(std::move(abandon)), body_read(body_read), http11(http11) {}

  std::weak_ptr<Conn> conn;
  std::weak_ptr<http::Abandon> abandon;
  bool wanted = false;  // the pass-through asked for it
  bool body_read;       // nothing of the request is left to read
  bool http11;
  bool started = false;
  bool half_closed = false;  // the client's end of stream was seen and it is still there
  bool answering = false;    // the answer's head is going out
  bool over = false;         // the exchange ended

  void want() {
    wanted = true;
    start();
  }
  void body_done() {
    body_read = true;
    start();
  }
  // The answer's head is about to be written: no interim answer after this.
  void answer_starts() { answering = true; }

 private:
  static constexpr std::string_view kInterim = "HTTP/1.1 100 Continue\r\n\r\n";

  // What one byte's peek finds: 1 data (or nothing yet), 0 end of stream, -1 an error.
  static int peek(Conn& c) {
    char byte;
    ssize_t n = ::recv(c.stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return 1;
    return n == 0 ? 0 : -1;
  }

  void gone() {
    if (auto a = abandon.lock()) a->client_gone();
  }

  void start() {
    if (started || over || !wanted || !body_read) return;
    auto c = conn.lock();
    if (!c) return;
    started = true;
    // The wait holds the connection; the session closes the socket when it
    // ends with a wait still pending.
    ++c->hangup_waits;
    auto& socket = c->stream.socket();
    socket.async_wait(tcp::socket::wait_read, [self = shared_from_this(), c](const boost::system::error_code& ec) {
      --c->hangup_waits;
      if (self->over || self->half_closed || ec || !c->stream.socket().is_open()) return;
      switch (peek(*c)) {
        case 1: return;
        case 0: self->end_of_stream(c); return;
        default: self->gone();
      }
    });
  }

  void end_of_stream(const std::shared_ptr<Conn>& c) {
    if (answering) {
      gone();
      return;
    }
    if (http11) {
      ssize_t n = ::send(c->stream.socket().native_handle(), kInterim.data(), kInterim.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n != static_cast<ssize_t>(kInterim.size()) || peek(*c) < 0) {
        gone();
        return;
      }
    }
    half_closed = true;
    wait_for_error(c);
  }

  void wait_for_error(const std::shared_ptr<Conn>& c) {
    ++c->hangup_waits;
    c->stream.socket().async_wait(
        tcp::socket::wait_error, [self = shared_from_this(), c](const boost::system::error_code& ec) {
          --c->hangup_waits;
          if (self->over || ec || !c->stream.socket().is_open()) return;
          pollfd p{c->stream.socket().native_handle(), POLLIN, 0};
          if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP))) {
            self->gone();
            return;
          }
          self->wait_for_error(c);
        });
  }
};

// Reads a request head straight into our request record, and its body into
// the reader's buffer: no message of the HTTP library in between, whose
// fields would be copied once more.
class RequestParser final : public http::DirectParser<true> {
 public:
  http::Request request;  // method, target and headers
  unsigned version = 11;

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version_number,
                       beast::error_code&) override {
    request.method.assign(method.data(), method.size());
    request.target.assign(target.data(), target.size());
    version = static_cast<unsigned>(version_number);
  }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    request.headers.push(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
};

class H1Body final : public http::BodyReader {
 public:
  H1Body(std::shared_ptr<Conn> conn, std::shared_ptr<RequestParser> parser,
         bool expect_continue, std::shared_ptr<HangupWatch> watch)
      : conn_(std::move(conn)), parser_(std::move(parser)), expect_continue_(expect_continue),
        watch_(std::move(watch)) {
    done_ = parser_->is_done();
  }

  asio::awaitable<crv::Result<std::size_t>> read_some(char* data, std::size_t size) override {
    boost::system::error_code ec;
    if (expect_continue_) {
      expect_continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(conn_->stream, asio::buffer(kContinue.data(), kContinue.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return crv::fail("error writing 100 Continue: " + ec.message());
    }
    while (!done_) {
      if (aborted_) co_return crv::fail("request body aborted");
      parser_->data = data;
      parser_->size = size;
      co_await bhttp::async_read_some(conn_->stream, conn_->buffer, *parser_,
                                      asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        aborted_ = true;
        co_return crv::fail("error reading a body from connection: " + ec.message());
      }
      std::size_t n = size - parser_->size;
      done_ = parser_->is_done();
      if (done_) watch_->body_done();
      if (n > 0) co_return n;
    }
    co_return std::size_t{0};
  }

  bool done() const override { return done_; }
  // Reading it failed, or was stopped, before its end.
  bool broken() const { return aborted_; }

  void abort() override {
    if (done_ || aborted_) return;
    aborted_ = true;
    boost::system::error_code ec;
    conn_->stream.socket().cancel(ec);
  }

 private:
  std::shared_ptr<Conn> conn_;
  std::shared_ptr<RequestParser> parser_;
  bool expect_continue_;
  std::shared_ptr<HangupWatch> watch_;
  bool done_ = false;
  bool aborted_ = false;
};

bool status_has_body(unsigned status) { return !(status / 100 == 1 || status == 204 || status == 304); }

// Sends what the socket takes of `out` at once; true when a rest is left
// for an asynchronous write.
template <std::size_t N>
bool rest_left(Conn& conn, detail::Gather<N>& out, boost::system::error_code& ec) {
  out.send_now(conn.stream.socket().native_handle(), ec);
  return !ec && !out.empty();
}

// A piece of a streamed body with its framing; `last` ends the body.
void add_piece(detail::Gather<5>& out, const detail::ChunkLine& line, const char* data, std::size_t size,
               bool chunked, bool last) {
  if (chunked && size != 0) out.add(line.data(), line.size());
  out.add(data, size);
  if (chunked && size != 0) out.add(detail::kCrlf.data(), detail::kCrlf.size());
  if (chunked && last) out.add(detail::kLastChunk.data(), detail::kLastChunk.size());
}

// Writes the answer; false when the connection cannot carry another request.
asio::awaitable<bool> write_response(Conn& conn, const http::Request& request, http::Response& response,
                                     unsigned version, bool keep_alive, Trace& trace) {
  boost::system::error_code ec;
  const bool head = request.method == "HEAD";
  if (!response.stream) {
    std::optional<std::uint64_t> length;
    if (status_has_body(response.status)) length = response.body.size();
    http::write_response_head(conn.head, version, response.status, response.headers, length, false, keep_alive);
    detail::Gather<2> out;
    out.add(conn.head.data(), conn.head.size());
    if (!head) out.add(response.body.data(), response.body.size());
    if (rest_left(conn, out, ec)) {
      co_await asio::async_write(conn.stream, out.rest(), asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !ec && keep_alive;
  }

  const bool body_follows = !head && status_has_body(response.status);
  bool chunked = false;
  if (body_follows && !response.headers.contains("content-length")) {
    if (version == 11) {
      chunked = true;
    } else {
      keep_alive = false;
    }
  }
  http::write_response_head(conn.head, version, response.status, response.headers, std::nullopt, chunked,
                            keep_alive);
  // What the body already holds goes out with the head, in one write.
  std::size_t ready = 0;
  if (body_follows) {
    if (!conn.chunk) conn.chunk = std::make_unique<std::array<char, kChunk>>();
    ready = response.stream->read_ready(conn.chunk->data(), conn.chunk->size());
  }
  bool body_ended = body_follows && response.stream->done();
  {
    const detail::ChunkLine line(ready);
    detail::Gather<5> out;
    out.add(conn.head.data(), conn.head.size());
    if (body_follows) add_piece(out, line, ready ? conn.chunk->data() : nullptr, ready, chunked, body_ended);
    if (rest_left(conn, out, ec)) {
      co_await asio::async_write(conn.stream, out.rest(), asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  bool ok = !ec;
  if (ok && body_follows && !body_ended) {
    auto& chunk = *conn.chunk;
    for (;;) {
      auto n = co_await response.stream->read_some(chunk.data(), chunk.size());
      if (!n) {
        // The body broke after the head went out: end the response early.
        ok = false;
        break;
      }
      const detail::ChunkLine line(*n);
      detail::Gather<5> out;
      add_piece(out, line, chunk.data(), *n, chunked, *n == 0);
      if (rest_left(conn, out, ec)) {
        co_await asio::async_write(conn.stream, out.rest(), asio::redirect_error(asio::use_awaitable, ec));
      }
      if (ec) {
        ok = false;
        break;
      }
      if (*n == 0) break;
    }
  }
  if (ok && body_follows) trace.end_of_stream(response.status);
  co_await response.stream->finish();
  co_return ok && keep_alive && response.stream->done();
}

// Whether the daemon acts on a head at all: within the size limit, with a
// body framing no other reader could take differently, and one valid Host.
bool head_acceptable(const http::Headers& headers, unsigned version, std::size_t head_bytes) {
  return head_bytes <= kMaxHeaderBytes && transfer_coding_acceptable(headers) && host_acceptable(headers, version);
}

// 400 and the end of the connection: nothing of the request is read further.
asio::awaitable<void> refuse_request(Conn& conn) {
  bhttp::response<bhttp::empty_body> bad{bhttp::status::bad_request, 11};
  bad.keep_alive(false);
  bad.content_length(0);
  boost::system::error_code ec;
  co_await bhttp::async_write(conn.stream, bad, asio::redirect_error(asio::use_awaitable, ec));
}

// The head of an upgrade request, for the WebSocket handshake.
UpgradeRequest upgrade_head(const http::Request& request, unsigned version) {
  UpgradeRequest head;
  head.method_string(request.method);
  head.target(request.target);
  head.version(version);
  for (const auto& h : request.headers) head.insert(h.name, h.value);
  return head;
}

struct Server : std::enable_shared_from_this<Server> {
  Server(asio::io_context& io, asio::strand<asio::io_context::executor_type> strand, Service service,
         std::vector<asio::io_context*> loops)
      : io(io), loops(std::move(loops)), strand(strand), acceptor(strand), drained(strand), service(std::move(service)) {}

  asio::io_context& io;
  std::vector<asio::io_context*> loops;  // single-threaded loops for the connections
  std::size_t next_loop = 0;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  detail::AsyncEvent drained;
  Service service;
  // Sessions join on `strand` and leave on their own loop, each in constant time.
  std::mutex sessions_mutex;
  std::list<std::shared_ptr<SessionCtl>> sessions;
  bool draining = false;  // set on `strand`, under the mutex

  void begin_drain() {
    std::vector<std::shared_ptr<SessionCtl>> open;
    {
      std::lock_guard lock(sessions_mutex);
      draining = true;
      open.assign(sessions.begin(), sessions.end());
    }
    for (auto& ctl : open) ctl->drain->closing = true;
    boost::system::error_code ec;
    acceptor.close(ec);
    for (auto& ctl : open) {
      asio::post(ctl->executor, [ctl] {
        if (ctl->drain->on_drain) ctl->drain->on_drain();
        if (auto conn = ctl->conn.lock(); conn && ctl->idle) {
          boost::system::error_code ignored;
          conn->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
          conn->stream.socket().close(ignored);
        }
      });
    }
    if (open.empty()) drained.set();
  }

  // On the session's loop.
  void session_ended(const std::shared_ptr<SessionCtl>& ctl) {
    bool last = false;
    {
      std::lock_guard lock(sessions_mutex);
      sessions.erase(ctl->self);
      last = draining && sessions.empty();
    }
    if (last) asio::post(strand, [self = shared_from_this()] { self->drained.set(); });
  }

  asio::awaitable<void> session(std::shared_ptr<Conn> conn, std::shared_ptr<SessionCtl> ctl) {
    boost::system::error_code ec;
    auto peer = conn->stream.socket().remote_endpoint(ec);
    if (ec) co_return;
    conn->stream.socket().set_option(tcp::no_delay(true), ec);

    // HTTP/2 with prior knowledge starts with its connection preface.
    ctl->idle = true;
    while (conn->buffer.size() < kH2Preface.size()) {
      auto data = static_cast<const char*>(conn->buffer.data().data());
      std::string_view seen(data, conn->buffer.size());
      if (seen != kH2Preface.substr(0, seen.size())) break;
      if (ctl->drain->closing) co_return;
      auto n = co_await conn->stream.async_read_some(conn->buffer.prepare(16 * 1024),
                                                     asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      conn->buffer.commit(n);
    }
    {
      std::string_view seen(static_cast<const char*>(conn->buffer.data().data()), conn->buffer.size());
      if (seen.substr(0, kH2Preface.size()) == kH2Preface) {
        ctl->idle = false;
        std::string pending(seen);
        conn->buffer.consume(conn->buffer.size());
        co_await h2::run_session(conn->stream.release_socket(), std::move(pending), peer, service, ctl->drain);
        co_return;
      }
    }

    for (;;) {
      auto parser = std::make_shared<RequestParser>();
      // No limit; Beast 1.74 reads an empty optional limit as smaller than any length.
      parser->body_limit(std::numeric_limits<std::uint64_t>::max());
      // The head is measured exactly below; the library's own count depends on
      // how the bytes arrived, so its limit only bounds the reading.
      parser->header_limit(kMaxHeaderBytes + 1);
      ctl->idle = true;
      // The client sends its next request only once it has our answer:
      // reading at once would mostly find nothing and cost a system call.
      // The loop's other ready work goes first, and the request has often
      // arrived by then.
      if (conn->buffer.size() == 0) co_await asio::post(conn->stream.get_executor(), asio::use_awaitable);
      if (ctl->drain->closing) break;
      const std::size_t head_bytes = co_await bhttp::async_read_header(
          conn->stream, conn->buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
      ctl->idle = false;
      if (ec) {
        if (ec != bhttp::error::end_of_stream && ec != asio::error::eof && ec != asio::error::operation_aborted &&
            ec != asio::error::connection_reset && ec != asio::error::bad_descriptor) {
          co_await refuse_request(*conn);
        }
        break;
      }
      parser->request.headers.group();
      if (!head_acceptable(parser->request.headers, parser->version, head_bytes)) {
        co_await refuse_request(*conn);
        break;
      }
      auto request = std::move(parser->request);
      request.version = parser->version == 10 ? "HTTP/1.0" : "HTTP/1.1";
      request.peer_ip = peer.address();
      request.peer_port = peer.port();
      if (auto length = parser->content_length()) request.content_length = *length;
      request.has_body = !parser->is_done();
      const auto* expect = request.headers.first("expect");
      request.abandon = std::make_shared<http::Abandon>();
      auto watch = std::make_shared<HangupWatch>(conn, request.abandon, parser->is_done(), parser->version == 11);
      request.abandon->set_watch([watch] { watch->want(); });
      auto body = std::make_shared<H1Body>(conn, parser,
                                           expect && http::iequals(*expect, "100-continue") &&
                                               parser->version == 11 && request.has_body,
                                           watch);
      request.body_stream = body;
      const unsigned version = parser->version;
      Trace trace(request);
      auto outcome = co_await service.handle(request, version == 11);
      if (request.abandon->gone()) {
        // The client hung up while its answer was being made: nobody to answer.
        watch->over = true;
        if (outcome.response.stream) {
          outcome.response.stream->abort();
          co_await outcome.response.stream->finish();
        }
        break;
      }
      if (outcome.kind != Service::Outcome::Kind::Respond) {
        trace.finished(101);
        auto upgrade = upgrade_head(request, version);
        auto extra = std::move(outcome.response.headers);
        ctl->conn.reset();
        if (outcome.kind == Service::Outcome::Kind::EventsSocket) {
          co_await ws::run_events_socket(conn->stream.release_socket(), std::move(upgrade), std::move(extra),
                                         service.state());
        } else {
          co_await ws_proxy::run_bridge(conn->stream.release_socket(), std::move(upgrade), std::move(extra),
                                        std::move(request), service.state());
        }
        co_return;
      }
      trace.finished(outcome.response.status);
      // A body that broke leaves the rest of the stream unframed.
      bool keep_alive =
          keep_alive_asked(version, request.headers) && !ctl->drain->closing && !body->broken();
      watch->answer_starts();
      bool again = co_await write_response(*conn, request, outcome.response, version, keep_alive, trace);
      watch->over = true;
      if (!request.body_stream->done()) again = false;
      if (!again) break;
    }
    conn->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (conn->hangup_waits > 0) conn->stream.socket().close(ec);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      // A loop run by one thread serialises its connection by itself.
      asio::any_io_executor session_strand =
          loops.empty() ? asio::any_io_executor(asio::make_strand(io))
                        : asio::any_io_executor(loops[next_loop++ % loops.size()]->get_executor());
      tcp::socket socket(session_strand);
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (draining || !acceptor.is_open()) break;
      if (ec) {
        // Too many open files and the like: keep serving the others.
        if (ec == asio::error::operation_aborted) break;
        asio::steady_timer pause(strand, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      auto conn = std::make_shared<Conn>(std::move(socket));
      auto ctl = std::make_shared<SessionCtl>();
      ctl->executor = session_strand;
      ctl->conn = conn;
      {
        std::lock_guard lock(sessions_mutex);
        ctl->self = sessions.insert(sessions.end(), ctl);
      }
      asio::co_spawn(session_strand, session(conn, ctl),
                     [self = shared_from_this(), ctl](std::exception_ptr) { self->session_ended(ctl); });
    }
  }
};

std::string address_text(const asio::ip::address& address, std::uint16_t port) {
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(port);
  return address.to_string() + ":" + std::to_string(port);
}

std::string os_error_text(const boost::system::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

asio::awaitable<crv::Status> serve_on_strand(std::shared_ptr<Server> server, AppState state, Shutdown shutdown) {
  const auto& config = state.config();
  const tcp::endpoint endpoint(config.bind, config.port);
  const auto addr = address_text(config.bind, config.port);
  boost::system::error_code ec;
  auto& acceptor = server->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    crv::Error error(os_error_text(ec));
    co_return crv::wrap("failed to bind corvaned on " + addr, error);
  }
  logging::info("corvaned::server", "corvaned listening", {{"addr", addr}});

  shutdown->on_raise([server] {
    asio::post(server->strand, [server] {
      logging::info("corvaned::server", "shutdown signal received; draining connections");
      server->begin_drain();
    });
  });
  co_await server->accept_loop();
  if (!server->draining) {
    // The acceptor failed on its own: serving is over.
    co_return crv::fail("serving corvaned failed: the listener closed");
  }
  co_await server->drained.wait();
  // The task that raised the flag is the one to report as the cause of the
  // shutdown; an idle server drains within microseconds, so give that task's
  // own completion time to land first.
  asio::steady_timer settle(server->strand, std::chrono::milliseconds(200));
  co_await settle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return crv::Status{};
}

}  // namespace

asio::awaitable<crv::Status> serve(AppState state, Shutdown shutdown, std::vector<router::Route> graph_routes,
                                   std::vector<asio::io_context*> loops) {
  auto executor = co_await asio::this_coro::executor;
  // The daemon's runtime: the caller's io_context runs the acceptor and the
  // drain; the connections run on `loops` when given.
  auto* io = static_cast<asio::io_context*>(&asio::query(executor, asio::execution::context));
  auto strand = asio::make_strand(*io);
  auto cors = build_cors_layer(state.config().cors_origins);
  Service service(state, build_router(std::move(graph_routes)), std::move(cors));
  auto server = std::make_shared<Server>(*io, strand, std::move(service), std::move(loops));
  co_return co_await asio::co_spawn(strand, serve_on_strand(server, std::move(state), std::move(shutdown)),
                                    asio::use_awaitable);
}

}  // namespace corvaned::server
