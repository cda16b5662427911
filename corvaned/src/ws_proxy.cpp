// The WebSocket bridge to the backend: two Beast streams and a relay that
// moves one message at a time in each direction.
#include "corvaned/ws_proxy.hpp"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "async_event.hpp"
#include "corvaned/logging.hpp"
#include "corvaned/proxy.hpp"
#include "sockets.hpp"

namespace corvaned::ws_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<beast::tcp_stream>;

namespace {

constexpr const char* kTarget = "corvaned::ws_proxy";
constexpr auto kBackendTimeout = std::chrono::seconds(10);
constexpr auto kClientCloseTimeout = std::chrono::seconds(30);
constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;

struct Message {
  enum class Kind { Text, Binary, Ping, Pong, Close } kind;
  std::string payload;
  bool has_code = false;
  std::uint16_t code = 0;
};

// The messages waiting to go out on one side, written one at a time.
struct Outbox {
  explicit Outbox(asio::any_io_executor executor) : idle(executor) { idle.set(); }
  std::deque<Message> queue;
  bool writing = false;
  bool failed = false;
  bool close_sent = false;
  detail::AsyncEvent idle;
};

struct Bridge : std::enable_shared_from_this<Bridge> {
  Bridge(asio::any_io_executor executor, beast::tcp_stream client_stream)
      : executor(executor), client(std::move(client_stream)), to_client(executor), to_backend(executor),
        ended(executor) {}

  asio::any_io_executor executor;
  Socket client;
  std::optional<Socket> backend;
  Outbox to_client;
  Outbox to_backend;
  detail::AsyncEvent ended;

  void end() { ended.set(); }

  void push(Socket& socket, Outbox& box, Message message) {
    if (box.failed || box.close_sent) return;
    box.queue.push_back(std::move(message));
    if (!box.writing) {
      box.writing = true;
      box.idle.reset();
      asio::co_spawn(executor, write_all(socket, box), asio::detached);
    }
  }

  asio::awaitable<void> write_all(Socket& socket, Outbox& box) {
    auto self = shared_from_this();
    while (!box.queue.empty() && !box.failed) {
      Message m = std::move(box.queue.front());
      box.queue.pop_front();
      boost::system::error_code ec;
      switch (m.kind) {
        case Message::Kind::Text:
        case Message::Kind::Binary:
          socket.text(m.kind == Message::Kind::Text);
          co_await socket.async_write(asio::buffer(m.payload), asio::redirect_error(asio::use_awaitable, ec));
          break;
        case Message::Kind::Ping:
        case Message::Kind::Pong: {
          websocket::ping_data data;
          data.assign(m.payload.data(), std::min<std::size_t>(m.payload.size(), data.max_size()));
          if (m.kind == Message::Kind::Ping) {
            co_await socket.async_ping(data, asio::redirect_error(asio::use_awaitable, ec));
          } else {
            co_await socket.async_pong(data, asio::redirect_error(asio::use_awaitable, ec));
          }
          break;
        }
        case Message::Kind::Close: {
          websocket::close_reason reason;
          if (m.has_code) {
            reason.code = wire_close_code(m.code);
            reason.reason.assign(m.payload.data(), std::min<std::size_t>(m.payload.size(), reason.reason.max_size()));
          }
          box.close_sent = true;
          co_await socket.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
          break;
        }
      }
      if (ec) {
        box.failed = true;
        box.queue.clear();
        end();
      }
    }
    box.writing = false;
    box.idle.set();
  }

  // Relays what `from` receives to `to` until a close, an error or the end.
  asio::awaitable<void> relay(Socket& from, Socket& to, Outbox& box) {
    auto self = shared_from_this();
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      co_await from.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ended.is_set()) break;
      if (ec == websocket::error::closed) {
        const auto& reason = from.reason();
        Message close{Message::Kind::Close, std::string(reason.reason.data(), reason.reason.size())};
        close.has_code = reason.code != websocket::close_code::none;
        close.code = static_cast<std::uint16_t>(reason.code);
        push(to, box, std::move(close));
        co_await box.idle.wait();
        break;
      }
      if (ec) break;
      Message data{from.got_text() ? Message::Kind::Text : Message::Kind::Binary, beast::buffers_to_string(buffer.data())};
      buffer.consume(buffer.size());
      push(to, box, std::move(data));
      co_await box.idle.wait();
      if (box.failed) break;
    }
    end();
  }

  void relay_control(Socket& from, Socket& to, Outbox& box) {
    std::weak_ptr<Bridge> weak = shared_from_this();
    from.control_callback([weak, &to, &box](websocket::frame_type kind, beast::string_view payload) {
      auto self = weak.lock();
      if (!self || kind == websocket::frame_type::close) return;
      self->push(to, box,
                 Message{kind == websocket::frame_type::ping ? Message::Kind::Ping : Message::Kind::Pong,
                         std::string(payload)});
    });
  }

  void close_sockets() {
    boost::system::error_code ec;
    client.next_layer().socket().shutdown(tcp::socket::shutdown_both, ec);
    client.next_layer().socket().close(ec);
    if (backend) {
      backend->next_layer().socket().shutdown(tcp::socket::shutdown_both, ec);
      backend->next_layer().socket().close(ec);
    }
  }
};

std::string connect_error(const boost::system::error_code& ec) {
  return "failed to connect to Python WebSocket: IO error: " + ec.message() + " (os error " +
         std::to_string(ec.value()) + ")";
}

asio::awaitable<crv::Status> bridge(std::shared_ptr<Bridge> b, std::uint16_t port,
                                    std::string target, std::string token,
                                    std::vector<std::pair<std::string, std::string>> headers) {
  if (!http::is_valid_header_value(token)) co_return crv::fail("service token contains non-ASCII characters");
  boost::system::error_code ec;
  beast::tcp_stream stream(b->executor);
  stream.expires_after(kBackendTimeout);
  co_await stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return crv::fail(connect_error(ec));
  stream.expires_never();
  b->backend.emplace(std::move(stream));
  auto& up = *b->backend;
  up.set_option(websocket::stream_base::timeout{kBackendTimeout, websocket::stream_base::none(), false});
  up.read_message_max(kMaxMessage);
  up.set_option(websocket::stream_base::decorator([token, headers](websocket::request_type& request) {
    request.erase(beast::http::field::user_agent);
    request.set(proxy::kServiceTokenHeader, token);
    for (const auto& [name, value] : headers) request.insert(name, value);
  }));
  websocket::response_type answer;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  co_await up.async_handshake(answer, host, target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    if (ec == websocket::error::upgrade_declined) {
      co_return crv::fail("failed to connect to Python WebSocket: HTTP error: " +
                          std::to_string(answer.result_int()) + " " + std::string(answer.reason()));
    }
    co_return crv::fail("failed to connect to Python WebSocket: " + ec.message());
  }
  if (answer.count(beast::http::field::sec_websocket_protocol)) {
    co_return crv::fail(
        "failed to connect to Python WebSocket: WebSocket protocol error: SubProtocol error: Server sent a "
        "subprotocol but none was requested");
  }

  b->relay_control(b->client, up, b->to_backend);
  b->relay_control(up, b->client, b->to_client);
  asio::co_spawn(b->executor, b->relay(b->client, up, b->to_backend), asio::detached);
  asio::co_spawn(b->executor, b->relay(up, b->client, b->to_client), asio::detached);
  co_await b->ended.wait();

  // Close the backend half unless a close already went there.
  if (!b->to_backend.failed && !b->to_backend.close_sent) {
    co_await b->to_backend.idle.wait();
    if (!b->to_backend.failed && !b->to_backend.close_sent) {
      b->to_backend.close_sent = true;
      co_await up.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  if (b->to_client.writing) co_await b->to_client.idle.wait();
  b->close_sockets();
  co_return crv::Status{};
}

}  // namespace

}  // namespace corvaned::ws_proxy

namespace corvaned::ws_proxy {

asio::awaitable<void> run_bridge(beast::tcp_stream stream, UpgradeRequest request, http::Headers extra,
                                 http::Request parsed, AppState state) {
  auto executor = co_await asio::this_coro::executor;
  stream.expires_never();
  auto b = std::make_shared<Bridge>(executor, std::move(stream));
  auto& client = b->client;
  client.set_option(websocket::stream_base::timeout{kClientCloseTimeout, websocket::stream_base::none(), false});
  client.read_message_max(kMaxMessage);
  client.set_option(websocket::stream_base::decorator([extra](websocket::response_type& response) {
    response.erase(beast::http::field::server);
    for (const auto& h : extra) response.insert(h.name, h.value);
  }));
  boost::system::error_code ec;
  co_await client.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;

  const auto port = state.config().backend_port;
  auto url = upstream_url(port, parsed.target);
  logging::debug(kTarget, "ws_proxy: bridge starting", {{"url", url}});
  auto result = co_await bridge(b, port, parsed.target.empty() ? std::string("/") : parsed.target,
                                state.service_token(), handshake_headers(parsed.headers));
  if (result) {
    logging::debug(kTarget, "ws_proxy: bridge closed cleanly", {{"url", url}});
  } else {
    logging::warn(kTarget, "ws_proxy: bridge error", {{"error", result.error().full()}, {"url", url}});
    b->close_sockets();
  }
}

}  // namespace corvaned::ws_proxy
