// `/ws/events`: one subscriber per connection, fed from the event ring.
#include <array>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "async_event.hpp"
#include "corvaned/logging.hpp"
#include "sockets.hpp"

namespace corvaned::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

constexpr const char* kTarget = "corvaned::ws";
constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;
constexpr std::size_t kSink = 16 * 1024;

// Shared by the sending loop and read_client(), so it lives until both have let go of it.
struct Subscriber : std::enable_shared_from_this<Subscriber> {
  Subscriber(asio::ip::tcp::socket tcp, asio::any_io_executor executor) : socket(std::move(tcp)), wake(executor) {}

  websocket::stream<beast::tcp_stream> socket;
  // Set both for new events and when the reader stops, so the sending loop has one thing to wait
  // on.
  detail::AsyncEvent wake;
  bool client_gone = false;
  bool reader_running = false;
  std::optional<detail::AsyncEvent> reader_done;

  // Client frames are read only to notice the close; their content is
  // dropped piece by piece as it arrives, never gathered into messages.
  asio::awaitable<void> read_client() {
    // Holds the subscriber while this detached coroutine runs.
    auto self = shared_from_this();
    auto sink = std::make_unique<std::array<char, kSink>>();
    for (;;) {
      boost::system::error_code ec;
      co_await socket.async_read_some(asio::buffer(*sink), asio::redirect_error(asio::use_awaitable, ec));
      if (ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
        logging::debug(kTarget, "ws: client closed");
        break;
      }
      if (ec) {
        if (ec != asio::error::operation_aborted) {
          logging::debug(kTarget, "ws: receive error; terminating", {{"err", ec.message()}});
        }
        break;
      }
    }
    // The flag is set before the wake, so the sending loop finds it when it resumes.
    client_gone = true;
    reader_running = false;
    wake.set();
    reader_done->set();
  }
};

}  // namespace

asio::awaitable<void> run_events_socket(asio::ip::tcp::socket tcp, UpgradeRequest request, http::Headers extra,
                                        AppState state) {
  auto executor = co_await asio::this_coro::executor;
  auto sub = std::make_shared<Subscriber>(std::move(tcp), executor);
  sub->reader_done.emplace(executor);
  auto& ws = sub->socket;
  // 30 seconds limit the opening and closing handshakes; an idle connection has no limit and no
  // keep-alive pings are sent.
  ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
  ws.read_message_max(kMaxMessage);
  ws.set_option(websocket::stream_base::decorator([extra](websocket::response_type& response) {
    response.erase(beast::http::field::server);
    for (const auto& h : extra) response.insert(h.name, h.value);
  }));
  boost::system::error_code ec;
  co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;

  // Subscribes only once the handshake has succeeded, so a failed upgrade never takes a place in
  // the channel.
  auto receiver = state.events().subscribe();
  logging::debug(kTarget, "ws: subscriber attached");
  sub->reader_running = true;
  // Reads run alongside the sends: Beast allows one read and one write in flight together, and
  // handles incoming pings and closes only while a read is active.
  asio::co_spawn(executor, sub->read_client(), asio::detached);

  bool running = true;
  while (running && !sub->client_gone) {
    auto item = receiver->try_recv();
    if (auto* text = std::get_if<std::shared_ptr<const std::string>>(&item)) {
      ws.text(true);
      // `item` holds the shared string for the whole write, so the buffer stays valid even if the
      // ring drops that event meanwhile.
      co_await ws.async_write(asio::buffer(**text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        logging::debug(kTarget, "ws: client hung up during send");
        running = false;
      }
    } else if (auto* lagged = std::get_if<EventReceiver::Lagged>(&item)) {
      // A client that falls behind loses events but stays connected; the loop goes on with the
      // next receive.
      logging::warn(kTarget, "ws lagged: dropping old events", {{"skipped", lagged->skipped}});
    } else if (std::holds_alternative<EventReceiver::Closed>(item)) {
      logging::debug(kTarget, "ws: event channel closed; terminating subscriber");
      running = false;
    } else {
      // Cleared before the waker is installed; clearing it afterwards could wipe out a wake-up
      // that had just arrived.
      sub->wake.reset();
      std::weak_ptr<Subscriber> weak = sub;
      // The waker posts to the connection's executor instead of touching `wake` from the caller's
      // context. Its weak pointer keeps a leftover waker from holding the connection in memory.
      receiver->set_waker([executor, weak] {
        asio::post(executor, [weak] {
          if (auto s = weak.lock()) s->wake.set();
        });
      });
      co_await sub->wake.wait();
    }
  }
  receiver.reset();
  // If the reader is still waiting for the client, closing the socket makes its read fail. That
  // ends read_client(), which sets reader_done; with no idle limit, the wait could otherwise last
  // as long as the client stays silent.
  if (sub->reader_running) {
    ws.next_layer().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    ws.next_layer().socket().close(ec);
    co_await sub->reader_done->wait();
  }
}

}  // namespace corvaned::ws
