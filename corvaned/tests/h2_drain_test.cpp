// The server's drain over an HTTP/2 connection: a request in flight when the
// shutdown flag rises gets GOAWAY first, still finishes, then the connection
// closes and serving ends.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "corvaned/server.hpp"
#include "corvaned/state.hpp"
#include "test_net.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using corvaned::testing::free_port;

// Builds one HTTP/2 frame: a nine-byte header of 24-bit payload length, type, flags and 32-bit
// stream id, numbers big-endian, then the payload. frame(4, 1, 0) gives 00 00 00 04 01 00 00 00
// 00, an empty SETTINGS acknowledgement.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload = "") {
  std::string out;
  out.push_back(static_cast<char>((payload.size() >> 16) & 0xff));
  out.push_back(static_cast<char>((payload.size() >> 8) & 0xff));
  out.push_back(static_cast<char>(payload.size() & 0xff));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((stream >> shift) & 0xff));
  return out + payload;
}

// A literal field without indexing and without Huffman coding.
std::string literal(const std::string& name, const std::string& value) {
  // The zero byte announces a field whose name is spelled out. Each length sits in one byte whose
  // top bit would mean Huffman coding, and 127 would start a longer form, so name and value must
  // stay under 127 bytes.
  return std::string(1, '\0') + static_cast<char>(name.size()) + name + static_cast<char>(value.size()) + value;
}

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

// Blocks until a whole frame has arrived. False means the connection ended or failed, which the
// test's last loop takes as the server's close. The top bit of the stream id is reserved, so it is
// masked off.
bool read_frame(tcp::socket& socket, Frame& out) {
  std::array<unsigned char, 9> head{};
  boost::system::error_code ec;
  asio::read(socket, asio::buffer(head), ec);
  if (ec) return false;
  std::size_t length = (std::size_t{head[0]} << 16) | (std::size_t{head[1]} << 8) | head[2];
  out.type = head[3];
  out.flags = head[4];
  out.stream = ((std::uint32_t{head[5]} << 24) | (std::uint32_t{head[6]} << 16) | (std::uint32_t{head[7]} << 8) |
                head[8]) &
               0x7fffffffu;
  // The string is sized first because asio::buffer covers only the bytes it already holds.
  out.payload.assign(length, '\0');
  if (length) asio::read(socket, asio::buffer(out.payload), ec);
  return !ec;
}

TEST(H2Drain, RequestInFlightFinishesAfterGoawayThenConnectionCloses) {
  corvaned::Config config;
  config.port = free_port();
  config.backend_port = free_port();
  auto state = corvaned::AppState::create(config, "token",
                                          corvaned::ChildStatusHandle(config.backend_port, "", "", "", false));
  auto shutdown = corvaned::ShutdownFlag::create();
  asio::io_context io;
  std::optional<crv::Status> served;
  // The completion handler runs on the runner thread, so served may be read only after
  // runner.join().
  asio::co_spawn(io, corvaned::server::serve(state, shutdown, {}),
                 [&](std::exception_ptr, crv::Status status) { served = std::move(status); });
  std::thread runner([&] { io.run(); });

  asio::io_context client_io;
  tcp::socket socket(client_io);
  const boost::system::error_code ec = corvaned::testing::connect_when_listening(socket, config.port);
  ASSERT_FALSE(ec) << ec.message();

  // POST with its body still to come: the request stays in flight.
  std::string head = literal(":method", "POST") + literal(":scheme", "http") + literal(":path", "/_internal/events") +
                     literal(":authority", "localhost") + literal("content-type", "application/json");
  // The connection preface must come first, then an empty SETTINGS, then HEADERS on stream 1 with
  // flag 4 (END_HEADERS) but without flag 1 (END_STREAM), which leaves the request open for its
  // body.
  std::string out = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0) + frame(1, 4, 1, head);
  asio::write(socket, asio::buffer(out));
  Frame f;
  bool settings_seen = false;
  while (!settings_seen) {
    ASSERT_TRUE(read_frame(socket, f));
    // Flag 1 marks an acknowledgement of the client's own SETTINGS, which does not count as the
    // server's settings.
    if (f.type == 4 && !(f.flags & 1)) settings_seen = true;
  }
  // The server answers a PING once it has read every frame before it: the
  // request is taken up before the flag rises.
  const std::string ping(8, '\x5a');
  asio::write(socket, asio::buffer(frame(4, 1, 0) + frame(6, 0, 0, ping)));
  bool pong = false;
  while (!pong) {
    ASSERT_TRUE(read_frame(socket, f)) << "closed before the PING's answer";
    pong = f.type == 6 && (f.flags & 1) && f.payload == ping;
  }
  shutdown->raise();

  bool goaway = false;
  while (!goaway) {
    ASSERT_TRUE(read_frame(socket, f)) << "closed before GOAWAY";
    if (f.type == 7) {
      goaway = true;
      ASSERT_GE(f.payload.size(), 8u);
      // GOAWAY starts with the highest stream id the server may still act on, followed by the
      // error code. A last id of 1 means the open request is still being served; 0 would mean it
      // was dropped.
      std::uint32_t last = ((std::uint32_t(static_cast<unsigned char>(f.payload[0])) << 24) |
                            (std::uint32_t(static_cast<unsigned char>(f.payload[1])) << 16) |
                            (std::uint32_t(static_cast<unsigned char>(f.payload[2])) << 8) |
                            std::uint32_t(static_cast<unsigned char>(f.payload[3]))) &
                           0x7fffffffu;
      EXPECT_EQ(last, 1u);
      EXPECT_EQ(f.payload.substr(4, 4), std::string(4, '\0'));  // NO_ERROR
    }
    EXPECT_NE(f.type, 3) << "stream reset";
  }

  asio::write(socket, asio::buffer(frame(0, 1, 1, R"({"topic":"t","data":1})")));
  bool answered = false;
  bool ended = false;
  // Reads until the server closes the connection. END_STREAM can arrive on HEADERS or on DATA, so
  // both types are looked at; the status of the answer is not checked, only that it came whole.
  while (read_frame(socket, f)) {
    if (f.stream == 1 && f.type == 1) answered = true;
    if (f.stream == 1 && (f.type == 0 || f.type == 1) && (f.flags & 1)) ended = true;
  }
  EXPECT_TRUE(answered);
  EXPECT_TRUE(ended);

  // io.run() returns once no work is left, so this join also waits for serving to end.
  runner.join();
  ASSERT_TRUE(served.has_value());
  EXPECT_TRUE(served->has_value());
}

}  // namespace
