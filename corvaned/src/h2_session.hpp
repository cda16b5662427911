#pragma once
// Cleartext HTTP/2 (prior knowledge) connections, through libnghttp2.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace corvaned::server {

class Service;

// The most a request head may take: the bytes of an HTTP/1.1 head, the
// decoded header list of an HTTP/2 request.
inline constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;

// The server's drain request to one connection.
struct DrainSignal {
  // Raised for every connection at once, before any is told on its own loop, so
  // that an answer made meanwhile on another loop already says the connection closes.
  std::atomic<bool> closing{false};
  std::function<void()> on_drain;   // set by the session; runs on its strand
};

namespace h2 {

// Serves one connection whose first bytes (`pending`, the preface included)
// were already read. Runs on the connection's strand.
boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket, std::string pending,
                                         boost::asio::ip::tcp::endpoint peer, Service& service,
                                         std::shared_ptr<DrainSignal> drain);

}  // namespace h2
}  // namespace corvaned::server
