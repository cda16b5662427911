// The WebSocket bridge to the backend: two Beast streams and a relay in each
// direction that passes data frames on as they arrive, a bounded piece at a
// time, so that no message is ever held whole.
#include "corvaned/ws_proxy.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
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
// The most of one direction's data the bridge holds at once.
constexpr std::size_t kPiece = 64 * 1024;

struct Message {
  enum class Kind { Ping, Pong, Close } kind;
  std::string payload;
  bool has_code = false;
  std::uint16_t code = 0;
};

// The control frames (ping, pong, close) waiting to go out on one side,
// written one at a time; data frames go out from the relay itself.
struct Outbox {
  explicit Outbox(asio::any_io_executor executor) : idle(executor) { idle.set(); }
  std::deque<Message> queue;
  bool writing = false;
  bool failed = false;
  bool close_sent = false;
  detail::AsyncEvent idle;
  // Payloads of the pings relayed to this side, oldest first: the pong that
  // answers one was already given by the WebSocket layer of the side that
  // pinged, and is not relayed a second time.
  std::deque<std::string> pings;
};

struct Bridge : std::enable_shared_from_this<Bridge> {
  Bridge(asio::any_io_executor executor, tcp::socket client_socket)
      : executor(executor), client(std::move(client_socket)), to_client(executor), to_backend(executor),
        ended(executor), client_done(executor), backend_done(executor) {}

  asio::any_io_executor executor;
  Socket client;
  std::optional<Socket> backend;
  Outbox to_client;
  Outbox to_backend;
  detail::AsyncEvent ended;
  detail::AsyncEvent client_done;  // the relay from the client stopped
  detail::AsyncEvent backend_done;
  bool closing = false;  // a close was received from one side

  void end() { ended.set(); }



  // `from` sent its close: pass it on at once with its code and reason. The
  // WebSocket layer answers it on `from` itself (`back` sends no other), and
  // the answer to a close of ours is not passed back.
  void close_received(Socket& from, Socket& to, Outbox& box, Outbox& back) {
    if (closing) return;
    closing = true;
    back.close_sent = true;
    const auto& reason = from.reason();
    Message close{Message::Kind::Close, std::string(reason.reason.data(), reason.reason.size())};
    close.has_code = reason.code != websocket::close_code::none;
    close.code = static_cast<std::uint16_t>(reason.code);
    push(to, box, std::move(close));
  }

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
    while (!box.queue.empty() && !box.failed && socket.is_open()) {
      Message m = std::move(box.queue.front());
      box.queue.pop_front();
      boost::system::error_code ec;
      switch (m.kind) {
        case Message::Kind::Ping:
        case Message::Kind::Pong: {
          websocket::ping_data data;
          // (pointer, count) would pick Beast's (view, position) overload
          data.assign(beast::string_view(m.payload.data(), std::min<std::size_t>(m.payload.size(), data.max_size())));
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
            reason.reason.assign(
                beast::string_view(m.payload.data(), std::min<std::size_t>(m.payload.size(), reason.reason.max_size())));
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

  // Relays the data `from` receives to `to`, frame piece by frame piece, until
  // a close, an error or the end. Each message keeps its kind and its bytes;
  // only its framing may differ. `done` is set when the relay stops.
  asio::awaitable<void> relay(Socket& from, Socket& to, Outbox& box, detail::AsyncEvent& done) {
    auto self = shared_from_this();
    auto piece = std::make_unique<std::array<char, kPiece>>();
    bool in_message = false;
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = co_await from.async_read_some(asio::buffer(*piece), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || ended.is_set() || closing) break;
      const bool last = from.is_message_done();
      if (n == 0 && !last) continue;
      if (!in_message) to.text(from.got_text());
      in_message = !last;
      co_await to.async_write_some(last, asio::buffer(piece->data(), n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        box.failed = true;
        break;
      }
    }
    end();
    done.set();
  }

  void relay_control(Socket& from, Socket& to, Outbox& box, Outbox& back) {
    std::weak_ptr<Bridge> weak = shared_from_this();
    from.control_callback([weak, &from, &to, &box, &back](websocket::frame_type kind, beast::string_view payload) {
      auto self = weak.lock();
      if (!self) return;
      if (kind == websocket::frame_type::close) {
        self->close_received(from, to, box, back);
        return;
      }
      if (kind == websocket::frame_type::pong && answers_relayed_ping(back, payload)) return;
      if (kind == websocket::frame_type::ping) remember_ping(box, payload);
      self->push(to, box,
                 Message{kind == websocket::frame_type::ping ? Message::Kind::Ping : Message::Kind::Pong,
                         std::string(payload)});
    });
  }

  static void remember_ping(Outbox& box, beast::string_view payload) {
    constexpr std::size_t kRemembered = 16;
    if (box.pings.size() == kRemembered) box.pings.pop_front();
    box.pings.emplace_back(payload.data(), payload.size());
  }

  // A pong carrying the payload of a ping relayed to its sender answers that
  // ping (and, per RFC 6455, may stand for the earlier ones).
  static bool answers_relayed_ping(Outbox& box, beast::string_view payload) {
    const std::string_view sent(payload.data(), payload.size());
    auto it = std::find(box.pings.begin(), box.pings.end(), sent);
    if (it == box.pings.end()) return false;
    box.pings.erase(box.pings.begin(), std::next(it));
    return true;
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
  b->backend.emplace(b->executor);
  auto& up = *b->backend;
  auto& lowest = beast::get_lowest_layer(up);
  lowest.expires_after(kBackendTimeout);
  co_await lowest.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return crv::fail(connect_error(ec));
  lowest.expires_never();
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

  b->relay_control(b->client, up, b->to_backend, b->to_client);
  b->relay_control(up, b->client, b->to_client, b->to_backend);
  asio::co_spawn(b->executor, b->relay(b->client, up, b->to_backend, b->client_done), asio::detached);
  asio::co_spawn(b->executor, b->relay(up, b->client, b->to_client, b->backend_done), asio::detached);
  co_await b->ended.wait();

  // Close the backend half unless a close already went there.
  if (!b->to_backend.failed && !b->to_backend.close_sent) {
    co_await b->to_backend.idle.wait();
    if (!b->to_backend.failed && !b->to_backend.close_sent) {
      b->to_backend.close_sent = true;
      co_await up.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  if (b->to_backend.writing) co_await b->to_backend.idle.wait();
  if (b->to_client.writing) co_await b->to_client.idle.wait();
  // A client's close was answered by the WebSocket layer: let that closing
  // handshake finish (it has its own time limit) before the socket goes.
  if (b->to_client.close_sent && !b->to_client.failed) co_await b->client_done.wait();
  b->close_sockets();
  if (!b->client_done.is_set()) co_await b->client_done.wait();
  if (!b->backend_done.is_set()) co_await b->backend_done.wait();
  co_return crv::Status{};
}

}  // namespace

}  // namespace corvaned::ws_proxy

namespace corvaned::ws_proxy {

asio::awaitable<void> run_bridge(tcp::socket socket, UpgradeRequest request, http::Headers extra,
                                 http::Request parsed, AppState state) {
  auto executor = co_await asio::this_coro::executor;
  auto b = std::make_shared<Bridge>(executor, std::move(socket));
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
  // Named arguments: g++ 12 destroys temporaries of a co_await operand twice.
  std::string target = parsed.target.empty() ? std::string("/") : parsed.target;
  std::string token = state.service_token();
  auto headers = handshake_headers(parsed.headers);
  auto result = co_await bridge(b, port, std::move(target), std::move(token), std::move(headers));
  if (result) {
    logging::debug(kTarget, "ws_proxy: bridge closed cleanly", {{"url", url}});
  } else {
    logging::warn(kTarget, "ws_proxy: bridge error", {{"error", result.error().full()}, {"url", url}});
    b->close_sockets();
  }
}

}  // namespace corvaned::ws_proxy
