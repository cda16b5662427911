#pragma once
// Test helpers: a loopback port that was free a moment ago, and a connect
// that waits for a server still starting to listen on it.
#include <chrono>
#include <cstdint>
#include <thread>

#include <boost/system/error_code.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace corvaned::testing {

inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// Connects to 127.0.0.1:port, retrying for up to ten seconds; the last error
// when it never succeeds.
inline boost::system::error_code connect_when_listening(boost::asio::ip::tcp::socket& socket, std::uint16_t port) {
  boost::system::error_code ec;
  for (int attempt = 0; attempt < 500; ++attempt) {
    socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (!ec) break;
    socket.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ec;
}

}  // namespace corvaned::testing
