#include "corvaned/http_client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "async_event.hpp"
#include "direct_parser.hpp"
#include "http_head.hpp"
#include "write_now.hpp"

namespace corvaned::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kIdleKeep = std::chrono::seconds(30);
constexpr std::size_t kMaxIdle = 64;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxHead = 64 * 1024;

}  // namespace

// One connection to the backend with its read buffer. It is parked whole, so
// that reusing it costs no allocation and it stays registered with the
// reactor of the event loop it was opened on.
struct Link {
  explicit Link(const asio::any_io_executor& executor) : stream(executor), buffer(1 << 20) {
    // Beast sizes each socket read by the buffer's free capacity: without room
    // reserved a streamed body is read 512 bytes at a time.
    buffer.reserve(kChunk);
  }
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  // The head of the request being sent, kept for the next one.
  std::string head;
};

struct Client::Pool {
  std::atomic<std::size_t> idle{0};
};

namespace {

// The idle connections opened on one execution context, of every client. The
// context owns them: a request reuses only a connection of its own event loop
// (no lock shared between loops, no moving a socket between reactors), and
// they are closed while the context's services still exist.
class Parking final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit Parking(asio::execution_context& context) : service(context) {}

  // A parked connection of `pool` to `key` that is still open and not stale, if any.
  // With `probe`, a connection the peer has closed is skipped; without it the
  // caller finds out by the failed exchange (and sends again).
  std::unique_ptr<Link> take(const std::shared_ptr<Client::Pool>& pool, std::string_view key, bool probe) {
    std::vector<Entry> dead;
    std::unique_ptr<Link> found;
    auto pick = [&] {
      std::lock_guard lock(mutex_);
      auto now = Clock::now();
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (now - it->since > kIdleKeep || it->owner.expired()) {
          dead.push_back(std::move(*it));
          it = idle_.erase(it);
        } else {
          ++it;
        }
      }
      // the most recently parked one: the least likely to have been closed
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->pool == pool.get() && it->key == key) {
          found = std::move(it->link);
          idle_.erase(std::next(it).base());
          pool->idle.fetch_sub(1, std::memory_order_relaxed);
          break;
        }
      }
    };
    pick();
    // A peer that closed an idle connection leaves it readable at EOF.
    while (found && probe) {
      char byte;
      ssize_t n = ::recv(found->stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      found.reset();
      pick();
    }
    for (auto& entry : dead) entry.forget();
    return found;
  }

  void put(const std::shared_ptr<Client::Pool>& pool, std::string key, std::unique_ptr<Link> link) {
    std::optional<Entry> evicted;
    {
      std::lock_guard lock(mutex_);
      std::size_t mine = 0;
      for (const auto& entry : idle_) mine += entry.pool == pool.get();
      if (mine >= kMaxIdle) {
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
          if (it->pool == pool.get()) {
            evicted = std::move(*it);
            idle_.erase(it);
            break;
          }
        }
      }
      idle_.push_back({pool, pool.get(), std::move(key), std::move(link), Clock::now()});
      pool->idle.fetch_add(1, std::memory_order_relaxed);
    }
    if (evicted) evicted->forget();
  }

 private:
  struct Entry {
    std::weak_ptr<Client::Pool> owner;
    const Client::Pool* pool;
    std::string key;
    std::unique_ptr<Link> link;
    Clock::time_point since;
    // Leaves the pool's count and closes the connection.
    void forget() {
      if (auto alive = owner.lock()) alive->idle.fetch_sub(1, std::memory_order_relaxed);
      link.reset();
    }
  };

  void shutdown() override {
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(idle_);
    }
    for (auto& entry : all) entry.forget();
  }

  std::mutex mutex_;
  std::vector<Entry> idle_;
};

}  // namespace

namespace {

std::string url_of(const ClientRequest& r) { return "http://" + r.host + ":" + std::to_string(r.port) + r.target; }

// Reads the backend's answer straight into our header map and the reader's
// buffer: no message of the HTTP library in between, whose fields would be
// copied once more.
class ResponseParser final : public DirectParser<false> {
 public:
  unsigned status = 0;
  Headers headers;

 private:
  void on_response_impl(int code, beast::string_view, int, beast::error_code&) override {
    status = static_cast<unsigned>(code);
  }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    headers.push(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
};

ClientError make_error(const ClientRequest& r, const boost::system::error_code& ec, std::string_view what = {}) {
  ClientError e;
  e.timeout = ec == beast::error::timeout;
  std::string cause = e.timeout ? std::string("operation timed out") : (what.empty() ? ec.message() : std::string(what));
  e.text = "error sending request for url (" + url_of(r) + "): " + cause;
  e.debug = "Error { kind: Request, url: \"" + url_of(r) + "\", source: \"" + cause + "\" }";
  return e;
}

// One exchange with the backend: the connection, the request being written
// (by the upload pump) and the response being read.
struct Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(const asio::any_io_executor& executor, std::shared_ptr<Client::Pool> pool)
      : pool(std::move(pool)), pump_done(executor) {}

  std::unique_ptr<Link> link;  // null once it went back to the pool
  std::shared_ptr<Client::Pool> pool;
  std::string pool_key;
  std::optional<ResponseParser> parser;
  std::shared_ptr<BodyReader> upload;
  bool chunked = false;  // the upload's framing
  bool pumping = false;
  bool upload_ok = true;
  bool upload_unreadable = false;  // the body could not be read from its source
  // The answer has no content by definition (to HEAD; 1xx, 204, 304), whatever
  // the backend sends after its head.
  bool bodiless_answer = false;
  detail::AsyncEvent pump_done;
  // Only an upload needs it; filled before every use.
  std::unique_ptr<std::array<char, kChunk>> pump_buffer;

  beast::tcp_stream& stream() { return link->stream; }

  void close_connection() {
    if (!link) return;
    boost::system::error_code ec;
    link->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    link->stream.socket().close(ec);
  }

  asio::awaitable<void> pump() {
    auto self = shared_from_this();
    for (;;) {
      auto got = co_await upload->read_some(pump_buffer->data(), pump_buffer->size());
      boost::system::error_code ec;
      if (!got) {
        upload_ok = false;
        upload_unreadable = true;
        close_connection();
        break;
      }
      if (*got == 0) {
        if (chunked) {
          co_await asio::async_write(stream(), asio::buffer(detail::kLastChunk.data(), detail::kLastChunk.size()),
                                     asio::redirect_error(asio::use_awaitable, ec));
          if (ec) upload_ok = false;
        }
        break;
      }
      const detail::ChunkLine line(*got);
      std::array<asio::const_buffer, 3> parts{asio::const_buffer(), asio::buffer(pump_buffer->data(), *got),
                                              asio::const_buffer()};
      if (chunked) {
        parts[0] = asio::buffer(line.data(), line.size());
        parts[2] = asio::buffer(detail::kCrlf.data(), detail::kCrlf.size());
      }
      co_await asio::async_write(stream(), parts, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        upload_ok = false;
        break;
      }
    }
    pumping = false;
    pump_done.set();
  }
};

class UpstreamBody final : public BodyReader {
 public:
  explicit UpstreamBody(std::shared_ptr<Exchange> ex) : ex_(std::move(ex)) {
    done_ = ex_->parser->is_done();
    if (done_) release();
  }

  asio::awaitable<crv::Result<std::size_t>> read_some(char* data, std::size_t size) override {
    while (!done_) {
      if (failed_) co_return crv::fail("error reading a body from connection");
      ex_->parser->data = data;
      ex_->parser->size = size;
      boost::system::error_code ec;
      co_await bhttp::async_read_some(ex_->stream(), ex_->link->buffer, *ex_->parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::need_buffer) ec = {};
      std::size_t n = size - ex_->parser->size;
      if (ec) {
        failed_ = true;
        ex_->close_connection();
        co_return crv::fail("error reading a body from connection: " +
                            (ec == beast::error::timeout ? std::string("operation timed out") : ec.message()));
      }
      if (ex_->parser->is_done()) {
        done_ = true;
        release();
      }
      if (n > 0) co_return n;
    }
    co_return std::size_t{0};
  }

  bool done() const override { return done_; }

  std::size_t read_ready(char* data, std::size_t size) override {
    if (done_ || failed_ || ex_->link->buffer.size() == 0) return 0;
    ex_->parser->data = data;
    ex_->parser->size = size;
    boost::system::error_code ec;
    auto& buffer = ex_->link->buffer;
    buffer.consume(ex_->parser->put(buffer.data(), ec));
    if (ec && ec != bhttp::error::need_more && ec != bhttp::error::need_buffer) {
      // the next read_some reports it
      failed_ = true;
      ex_->close_connection();
      return 0;
    }
    std::size_t n = size - ex_->parser->size;
    if (ex_->parser->is_done()) {
      done_ = true;
      release();
    }
    return n;
  }

  void abort() override {
    failed_ = true;
    ex_->close_connection();
  }

  asio::awaitable<void> finish() override {
    if (!done_) ex_->close_connection();
    if (ex_->pumping) {
      ex_->close_connection();
      if (ex_->upload) ex_->upload->abort();
      co_await ex_->pump_done.wait();
    }
  }

 private:
  // The response is complete: the connection goes back to the pool when the
  // request went out whole and both sides keep it open.
  // Bytes past the response would be taken for the next answer: such a
  // connection is not reused. Neither is one whose answer has no content by
  // definition: a backend may still send some, later than any check here.
  void release() {
    auto& link = ex_->link;
    if (ex_->pumping || !ex_->upload_ok || !ex_->parser->keep_alive() || !link->stream.socket().is_open() ||
        link->buffer.size() != 0 || ex_->bodiless_answer) {
      return;
    }
    link->stream.expires_never();
    auto& parking = asio::use_service<Parking>(asio::query(link->stream.get_executor(), asio::execution::context));
    parking.put(ex_->pool, std::move(ex_->pool_key), std::move(link));
  }

  std::shared_ptr<Exchange> ex_;
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace

Client::Client() : pool_(std::make_shared<Pool>()) {}
Client::~Client() = default;

std::size_t Client::idle_count() const { return pool_->idle.load(std::memory_order_relaxed); }

asio::awaitable<tl::expected<ClientResponse, ClientError>> Client::send(ClientRequest request, ClientLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  auto& parking = asio::use_service<Parking>(asio::query(executor, asio::execution::context));
  const auto start = Clock::now();
  const auto head_deadline = start + limits.head;
  const std::string key = request.host + ":" + std::to_string(request.port);
  const bool has_body = request.body != nullptr;
  const auto abandon = request.abandon;
  auto cut = [&abandon] { return abandon && abandon->gone(); };
  if (cut()) co_return tl::unexpected(make_error(request, {}, "the client went away"));

  for (int attempt = 0;; ++attempt) {
    auto ex = std::make_shared<Exchange>(executor, pool_);
    ex->pool_key = key;
    if (abandon) {
      // Closing the connection ends whatever waits on it; a connection cut
      // this way is never parked.
      abandon->on_gone([weak = std::weak_ptr<Exchange>(ex)] {
        if (auto cut_ex = weak.lock()) cut_ex->close_connection();
      });
    }
    boost::system::error_code ec;
    // A request without a body is sent again when its parked connection turns
    // out closed; one with a body cannot be, so its connection is checked first.
    ex->link = parking.take(pool_, key, has_body || attempt > 0);
    const bool reused = ex->link != nullptr;
    if (!reused) {
      ex->link = std::make_unique<Link>(executor);
      auto address = asio::ip::make_address(request.host, ec);
      if (ec) co_return tl::unexpected(make_error(request, ec, "invalid host"));
      ex->stream().expires_at(std::min(head_deadline, start + kConnectTimeout));
      co_await ex->stream().async_connect(tcp::endpoint(address, request.port),
                                          asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return tl::unexpected(make_error(request, ec));
      ex->stream().socket().set_option(tcp::no_delay(true), ec);
    }
    ex->stream().expires_at(head_deadline);

    // The head goes straight to the socket when it takes it at once, which
    // it nearly always does.
    write_request_head(ex->link->head, request.method, request.target, key, request.headers, has_body,
                       request.content_length);
    ex->chunked = has_body && !request.content_length;
    detail::Gather<1> head;
    head.add(ex->link->head.data(), ex->link->head.size());
    head.send_now(ex->stream().socket().native_handle(), ec);
    if (!ec && !head.empty()) {
      co_await asio::async_write(ex->stream(), head.rest(), asio::redirect_error(asio::use_awaitable, ec));
    } else if (!ec && !has_body) {
      // The answer cannot be there yet: the loop's other ready work goes
      // first, rather than a read that would find nothing.
      co_await asio::post(executor, asio::use_awaitable);
    }
    if (ec) {
      if (reused && !has_body && attempt == 0 && ec != beast::error::timeout && !cut()) continue;
      co_return tl::unexpected(make_error(request, ec));
    }
    if (has_body) {
      ex->pump_buffer = std::make_unique<std::array<char, kChunk>>();
      ex->upload = request.body;
      ex->pumping = true;
      asio::co_spawn(executor, ex->pump(), asio::detached);
    }

    // Informational answers (100 Continue) are skipped.
    for (;;) {
      ex->parser.emplace();
      // No limit; Beast 1.74 reads an empty optional limit as smaller than any length.
      ex->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
      // Measured exactly below; the library's count depends on how the bytes arrived.
      ex->parser->header_limit(kMaxHead + 1);
      if (request.method == "HEAD") ex->parser->skip(true);
      const std::size_t head_bytes = co_await bhttp::async_read_header(
          ex->stream(), ex->link->buffer, *ex->parser, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec && head_bytes > kMaxHead) ec = bhttp::error::header_limit;
      if (ec) break;
      unsigned status = ex->parser->status;
      if (status >= 100 && status < 200 && status != 101) continue;
      break;
    }
    if (ec) {
      // Before the upload is stopped below, which its reader also reports as a failure.
      const bool body_unreadable = ex->upload_unreadable;
      if (ex->pumping) {
        ex->close_connection();
        request.body->abort();
        co_await ex->pump_done.wait();
      }
      if (body_unreadable) {
        auto error = make_error(request, ec, "the request body could not be read");
        error.body_unreadable = true;
        co_return tl::unexpected(std::move(error));
      }
      bool fresh_failure = ec == bhttp::error::end_of_stream || ec == asio::error::connection_reset ||
                           ec == asio::error::eof;
      if (reused && !has_body && attempt == 0 && fresh_failure && !cut()) continue;
      co_return tl::unexpected(make_error(request, ec));
    }
    const unsigned status = ex->parser->status;
    ex->bodiless_answer = request.method == "HEAD" || status / 100 == 1 || status == 204 || status == 304;
    if (limits.total) {
      ex->stream().expires_at(start + *limits.total);
    } else {
      ex->stream().expires_never();
    }

    ClientResponse response;
    response.status = ex->parser->status;
    ex->parser->headers.group();
    response.headers = std::move(ex->parser->headers);
    response.body = std::make_shared<UpstreamBody>(ex);
    co_return response;
  }
}

}  // namespace corvaned::http
