// The server's drain when its connections live on several event loops, each
// run by its own thread: when the flag rises, the idle HTTP/1.1 connections of
// every loop are closed, a request in flight still gets its answer (then its
// connection closes), and serving ends with success.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "corvaned/server.hpp"
#include "corvaned/state.hpp"
#include "test_net.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using corvaned::testing::free_port;

// Blocking reads on the bare socket that give up after 20 s rather than
// hanging the test run.
void limit_reads(tcp::socket& socket) {
  timeval limit{20, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// More bytes into `buffer`; false at the end of the stream, on an error or
// when the time limit passed.
bool receive(tcp::socket& socket, std::string& buffer) {
  char chunk[4096];
  ssize_t n = ::recv(socket.native_handle(), chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Reads one response with a content-length body; its head, or "" when the
// connection ended first.
std::string read_response(tcp::socket& socket, std::string& buffer) {
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!receive(socket, buffer)) return "";
  }
  std::string head = buffer.substr(0, end + 4);
  buffer.erase(0, end + 4);
  std::size_t length = 0;
  for (auto name : {"content-length: ", "Content-Length: "}) {
    if (auto at = head.find(name); at != std::string::npos) length = std::stoul(head.substr(at + 16));
  }
  while (buffer.size() < length) {
    if (!receive(socket, buffer)) return "";
  }
  buffer.erase(0, length);
  return head;
}

// True when the peer ends the connection with nothing more to read.
bool closed_by_peer(tcp::socket& socket) {
  char byte;
  return ::recv(socket.native_handle(), &byte, 1, 0) == 0;
}

TEST(ServerDrain, ConnectionsOnEveryLoopDrainAndServingEnds) {
  corvaned::Config config;
  config.port = free_port();
  config.backend_port = free_port();
  auto state = corvaned::AppState::create(config, "token",
                                          corvaned::ChildStatusHandle(config.backend_port, "", "", "", false));
  auto shutdown = corvaned::ShutdownFlag::create();

  constexpr int kLoops = 3;
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::io_context*> loop_ptrs;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> loop_threads;
  for (int i = 0; i < kLoops; ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    loop_ptrs.push_back(loops.back().get());
    guards.push_back(asio::make_work_guard(*loops.back()));
  }
  for (auto* loop : loop_ptrs) loop_threads.emplace_back([loop] { loop->run(); });

  asio::io_context io;
  std::optional<crv::Status> served;
  asio::co_spawn(io, corvaned::server::serve(state, shutdown, {}, loop_ptrs),
                 [&](std::exception_ptr, crv::Status status) { served = std::move(status); });
  std::thread runner([&] { io.run(); });

  // One connection per loop (they are handed out in turn), each with one
  // answered request behind it.
  asio::io_context client_io;
  std::vector<tcp::socket> sockets;
  std::vector<std::string> buffers(kLoops);
  for (int i = 0; i < kLoops; ++i) {
    tcp::socket socket(client_io);
    const boost::system::error_code ec = corvaned::testing::connect_when_listening(socket, config.port);
    ASSERT_FALSE(ec) << ec.message();
    limit_reads(socket);
    std::string get = "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n";
    asio::write(socket, asio::buffer(get));
    ASSERT_EQ(read_response(socket, buffers[i]).substr(0, 12), "HTTP/1.1 200");
    sockets.push_back(std::move(socket));
  }

  // The last connection starts a request whose body is still to come.
  const std::string body = R"({"topic":"t","data":1})";
  std::string post =
      "POST /_internal/events HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  asio::write(sockets.back(), asio::buffer(post));
  // The interim answer shows the server has taken the request up and waits
  // for its body: only then does the flag rise.
  ASSERT_EQ(read_response(sockets.back(), buffers.back()).substr(0, 12), "HTTP/1.1 100");
  shutdown->raise();

  for (int i = 0; i + 1 < kLoops; ++i) EXPECT_TRUE(closed_by_peer(sockets[i])) << "idle connection " << i;

  asio::write(sockets.back(), asio::buffer(body));
  auto head = read_response(sockets.back(), buffers.back());
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(head.empty()) << "the request in flight got no answer";
  EXPECT_NE(head.find("connection: close"), std::string::npos) << head;
  EXPECT_TRUE(closed_by_peer(sockets.back()));

  runner.join();
  ASSERT_TRUE(served.has_value());
  EXPECT_TRUE(served->has_value());
  guards.clear();
  for (auto* loop : loop_ptrs) loop->stop();
  for (auto& t : loop_threads) t.join();
}

}  // namespace
