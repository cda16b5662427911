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

#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

namespace corvaned::detail {

enum class WriteNow {
  Done,     // the serializer has nothing more to send now (finished, or waits for body data)
  Pending,  // the socket is full: finish with an asynchronous write
  Failed,   // `ec` says why
};

// Sends what the socket `fd` accepts without waiting.
template <class Serializer>
WriteNow write_now(int fd, Serializer& sr, boost::system::error_code& ec) {
  while (!sr.is_done()) {
    std::size_t sent = 0;
    bool blocked = false;
    sr.next(ec, [&](boost::system::error_code& next_ec, const auto& buffers) {
      std::array<iovec, 16> iov;
      std::size_t count = 0;
      for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
        if (count == iov.size()) break;
        if (buffer.size() == 0) continue;
        iov[count++] = {const_cast<void*>(buffer.data()), buffer.size()};
      }
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = count;
      const ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        sent = static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        blocked = true;
      } else if (errno != EINTR) {
        next_ec.assign(errno, boost::asio::error::get_system_category());
      }
    });
    if (ec == boost::beast::http::error::need_buffer) {
      ec = {};
      return WriteNow::Done;
    }
    if (ec) return WriteNow::Failed;
    // nothing taken: let the asynchronous write sort it out
    if (blocked || sent == 0) return WriteNow::Pending;
    sr.consume(sent);
  }
  return WriteNow::Done;
}

}  // namespace corvaned::detail
