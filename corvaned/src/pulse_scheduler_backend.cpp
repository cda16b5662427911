// The pulse scheduler bound to the daemon: its two requests go through the
// shared HTTP client with the service token, its events to the log.

// g++ 12 misreads Asio's coroutine frame allocator as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstring>

#include "corvaned/http_client.hpp"
#include "corvaned/proxy.hpp"
#include "corvaned/pulse_scheduler.hpp"
#include "corvaned/state.hpp"

namespace corvaned::pulse_scheduler {
namespace {

namespace asio = boost::asio;

// A list bigger than this is not a trigger list we can use.
constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;

class TextBody final : public http::BodyReader {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  asio::awaitable<crv::Result<std::size_t>> read_some(char* data, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - offset_);
    std::memcpy(data, text_.data() + offset_, n);
    offset_ += n;
    co_return n;
  }
  bool done() const override { return offset_ == text_.size(); }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Reads the whole body (up to `max` bytes); the connection then goes back to the pool.
asio::awaitable<crv::Result<std::string>> read_all(http::ClientResponse& answer, std::size_t max,
                                                   const std::string& url) {
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    auto n = co_await answer.body->read_some(buf, sizeof buf);
    if (!n) {
      co_await answer.body->finish();
      co_return crv::Result<std::string>(
          crv::fail("error decoding response body for url (" + url + "): " + n.error().full()));
    }
    if (*n == 0) break;
    if (out.size() + *n > max) {
      co_await answer.body->finish();
      co_return crv::Result<std::string>(crv::fail("error decoding response body for url (" + url +
                                                   "): body larger than " + std::to_string(max) + " bytes"));
    }
    out.append(buf, *n);
  }
  co_await answer.body->finish();
  co_return out;
}

http::ClientLimits limits(std::chrono::seconds limit) { return {limit, limit}; }

Backend backend_of(const AppState& state) {
  Backend b;
  const std::uint16_t port = state.config().backend_port;
  b.base_url = "http://127.0.0.1:" + std::to_string(port);
  b.get = [state, port, base = b.base_url](std::string target,
                                           std::chrono::seconds limit) -> asio::awaitable<crv::Result<Reply>> {
    http::ClientRequest request;
    request.method = "GET";
    request.port = port;
    request.target = target;
    request.headers.append(proxy::kServiceTokenHeader, state.service_token());
    auto answer = co_await state.http().send(std::move(request), limits(limit));
    if (!answer) co_return crv::Result<Reply>(crv::fail(answer.error().text));
    auto body = co_await read_all(*answer, kMaxListBytes, base + target);
    if (!body) co_return crv::Result<Reply>(tl::unexpected(body.error()));
    co_return Reply{answer->status, std::move(*body)};
  };
  b.post_json = [state, port, base = b.base_url](std::string target, std::string json_body,
                                                 std::chrono::seconds limit) -> asio::awaitable<crv::Result<unsigned>> {
    http::ClientRequest request;
    request.method = "POST";
    request.port = port;
    request.target = target;
    request.headers.append("content-type", "application/json");
    request.headers.append(proxy::kServiceTokenHeader, state.service_token());
    request.content_length = json_body.size();
    request.body = std::make_shared<TextBody>(std::move(json_body));
    auto answer = co_await state.http().send(std::move(request), limits(limit));
    if (!answer) co_return crv::Result<unsigned>(crv::fail(answer.error().text));
    // The answer's content is of no use; reading it to the end lets the
    // connection be reused, and a failure there changes nothing.
    (void)co_await read_all(*answer, kMaxListBytes, base + target);
    co_return answer->status;
  };
  return b;
}

}  // namespace

asio::awaitable<crv::Status> run(AppState state, Shutdown shutdown) {
  LogSink sink = [](const LogEvent& e) { logging::event(e.level, kTarget, e.message, e.fields); };
  auto settings = Settings::from_env();
  settings.backend_starting = [state] {
    return state.child_status().starting_within(state.config().child_ready_timeout);
  };
  co_await run_with(backend_of(state), std::move(shutdown), std::move(sink), std::move(settings));
  co_return crv::Status{};
}

}  // namespace corvaned::pulse_scheduler
