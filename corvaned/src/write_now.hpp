#pragma once
// Writing an HTTP message without a trip through the event loop when the
// socket takes it at once, which it nearly always does for a small message.
// An asynchronous write that succeeds at once still completes through the
// loop's queue, and every pass of that queue polls the reactor: a system
// call and a deferred step per message. Private to the daemon.
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace corvaned::detail {

// Sends what the socket `fd` takes of `iov` at once: the bytes sent (0 when
// it takes nothing now, or on a failure, which `ec` then holds).
inline std::size_t send_now(int fd, const iovec* iov, std::size_t count, boost::system::error_code& ec) {
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = count;
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ec.assign(errno, boost::asio::error::get_system_category());
    return 0;
  }
}

// A few buffers sent as one, first straight to the socket; what it does not
// take at once is left for an asynchronous write of rest().
template <std::size_t N>
struct Gather {
  std::array<boost::asio::const_buffer, N> parts;
  std::size_t first = 0;
  std::size_t count = 0;

  void add(const void* data, std::size_t size) {
    if (size != 0) parts[count++] = boost::asio::const_buffer(data, size);
  }
  bool empty() const { return first == count; }
  void send_now(int fd, boost::system::error_code& ec) {
    std::array<iovec, N> iov;
    std::size_t n = 0;
    for (std::size_t i = first; i < count; ++i) iov[n++] = {const_cast<void*>(parts[i].data()), parts[i].size()};
    if (n == 0) return;
    std::size_t sent = detail::send_now(fd, iov.data(), n, ec);
    while (sent > 0 && first < count) {
      if (sent >= parts[first].size()) {
        sent -= parts[first].size();
        ++first;
      } else {
        parts[first] += sent;
        sent = 0;
      }
    }
  }
  std::span<const boost::asio::const_buffer> rest() const { return {parts.data() + first, count - first}; }
};

// The size line that opens a chunk of a chunked body: "1a2f\r\n".
class ChunkLine {
 public:
  explicit ChunkLine(std::uint64_t size) {
    char* end = text_ + sizeof text_;
    char* p = end - 2;
    p[0] = '\r';
    p[1] = '\n';
    do {
      *--p = "0123456789abcdef"[size & 0xF];
      size >>= 4;
    } while (size != 0);
    begin_ = p;
    size_ = static_cast<std::size_t>(end - p);
  }
  ChunkLine(const ChunkLine&) = delete;
  ChunkLine& operator=(const ChunkLine&) = delete;
  const char* data() const { return begin_; }
  std::size_t size() const { return size_; }

 private:
  char text_[20];
  const char* begin_;
  std::size_t size_;
};

inline constexpr std::string_view kCrlf = "\r\n";
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace corvaned::detail
