// The shared backend client's connection pool against a real loopback peer:
// a kept-alive connection is reused, and one that the peer closed while it
// sat idle is noticed and replaced, for requests with and without a body.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "corvaned/http_client.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using corvaned::http::Client;
using corvaned::http::ClientRequest;

// Answers every request with "ok", framed by content-length and kept alive
// as far as the client can tell; with `close_after` it closes the connection
// right after each answer.
class Peer {
 public:
  explicit Peer(bool close_after)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)), close_after_(close_after) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Peer() {
    stop_ = true;
    boost::system::error_code ec;
    // wake the blocking accept
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int accepted() const { return accepted_; }
  int answered() const { return answered_; }
  // Bodies the peer read, one per request.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  void serve() {
    while (!stop_) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) return;
      ++accepted_;
      std::string buffer;
      while (!ec) {
        auto n = asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", ec);
        if (ec) break;
        std::string head = buffer.substr(0, n);
        buffer.erase(0, n);
        std::size_t length = 0;
        if (auto at = head.find("content-length: "); at != std::string::npos) {
          length = std::stoul(head.substr(at + 16));
        } else if (auto at2 = head.find("Content-Length: "); at2 != std::string::npos) {
          length = std::stoul(head.substr(at2 + 16));
        }
        while (buffer.size() < length && !ec) {
          char chunk[4096];
          auto got = socket.read_some(asio::buffer(chunk), ec);
          buffer.append(chunk, got);
        }
        if (ec) break;
        {
          std::lock_guard lock(mutex_);
          bodies_.push_back(buffer.substr(0, length));
        }
        buffer.erase(0, length);
        static constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        asio::write(socket, asio::buffer(kAnswer.data(), kAnswer.size()), ec);
        if (close_after_) socket.close(ec);
        ++answered_;
        if (close_after_) break;
      }
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  bool close_after_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> answered_{0};
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

class OneShot final : public corvaned::http::BodyReader {
 public:
  explicit OneShot(std::string data) : data_(std::move(data)) {}
  asio::awaitable<crv::Result<std::size_t>> read_some(char* data, std::size_t size) override {
    std::size_t n = std::min(size, data_.size() - at_);
    std::copy_n(data_.data() + at_, n, data);
    at_ += n;
    co_return n;
  }
  bool done() const override { return at_ == data_.size(); }

 private:
  std::string data_;
  std::size_t at_ = 0;
};

// Sends one request and reads its answer whole: "<status> <body>", or the error text.
asio::awaitable<std::string> exchange(Client& client, std::uint16_t port, std::string body) {
  ClientRequest request;
  request.method = body.empty() ? "GET" : "POST";
  request.port = port;
  request.target = "/api/x";
  if (!body.empty()) {
    request.content_length = body.size();
    request.body = std::make_shared<OneShot>(std::move(body));
  }
  auto answer = co_await client.send(std::move(request), {std::chrono::seconds(10), std::chrono::seconds(10)});
  if (!answer) co_return answer.error().text;
  std::string text = std::to_string(answer->status) + " ";
  char buffer[256];
  for (;;) {
    auto n = co_await answer->body->read_some(buffer, sizeof buffer);
    if (!n) co_return text + "broken body";
    if (*n == 0) break;
    text.append(buffer, *n);
  }
  co_await answer->body->finish();
  co_return text;
}

template <class F>
void run(F&& steps) {
  asio::io_context io;
  bool finished = false;
  asio::co_spawn(io, std::forward<F>(steps), [&](std::exception_ptr e) {
    finished = true;
    if (e) std::rethrow_exception(e);
  });
  io.run();
  ASSERT_TRUE(finished);
}

template <class Pred>
bool poll(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

TEST(ClientPool, ReusesAKeptAliveConnection) {
  Peer peer(false);
  Client client;
  run([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(co_await exchange(client, peer.port(), ""), "200 ok");
      EXPECT_EQ(client.idle_count(), 1u);
    }
    // An upload goes out on the parked connection too.
    EXPECT_EQ(co_await exchange(client, peer.port(), "first"), "200 ok");
  });
  EXPECT_EQ(peer.accepted(), 1);
  EXPECT_EQ(peer.bodies(), (std::vector<std::string>{"", "", "", "first"}));
}

TEST(ClientPool, ReplacesAConnectionThePeerClosedWhileIdle) {
  Peer peer(true);
  Client client;
  run([&]() -> asio::awaitable<void> {
    int answered = 0;
    for (std::string body : {"", "", "first", "second"}) {
      EXPECT_EQ(co_await exchange(client, peer.port(), body), "200 ok");
      ++answered;
      // the peer has closed its side before the next request is sent
      EXPECT_TRUE(poll([&] { return peer.answered() == answered; }));
    }
  });
  EXPECT_EQ(peer.accepted(), 4);
  EXPECT_EQ(peer.bodies(), (std::vector<std::string>{"", "", "first", "second"}));
}

}  // namespace
