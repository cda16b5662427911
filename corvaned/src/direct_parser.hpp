#pragma once
// The HTTP/1.1 parser of the relay without the library's message: the
// derived parser takes the start line and each field where it wants them, and
// the body goes straight into the reader's buffer, as the library's
// buffer_body does. Private to the daemon.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace corvaned::http {

template <bool isRequest>
class DirectParser : public boost::beast::http::basic_parser<isRequest> {
 public:
  // Where the body goes next, and the room left there (null: nowhere yet).
  char* data = nullptr;
  std::size_t size = 0;

 protected:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int, string_view, int, error_code&) override {}

 private:
  void on_header_impl(error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override { ec = {}; }
  std::size_t on_body_impl(string_view body, error_code& ec) override { return take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override { return take(body, ec); }
  void on_finish_impl(error_code& ec) override { ec = {}; }

  std::size_t take(string_view body, error_code& ec) {
    if (!data) {
      ec = boost::beast::http::error::need_buffer;
      return 0;
    }
    const std::size_t n = std::min(size, body.size());
    if (n != 0) std::memcpy(data, body.data(), n);
    data += n;
    size -= n;
    if (n != body.size()) ec = boost::beast::http::error::need_buffer;
    return n;
  }
};

}  // namespace corvaned::http
