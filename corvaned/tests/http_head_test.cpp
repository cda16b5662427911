// The heads the relay writes itself must be the bytes the HTTP library writes
// for the same message, built as the library's message would be.
#include <utility>

#include <gtest/gtest.h>

#include <sstream>

#include <boost/beast/http.hpp>

#include "http_head.hpp"

namespace corvaned::http {
namespace {

namespace bhttp = boost::beast::http;

// Goes through append, which keeps repeated names, so both cookies survive.
Headers make_headers(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Headers h;
  for (const auto& [name, value] : pairs) h.append(name, value);
  return h;
}

// Chosen to be awkward: one name repeated in different case, a value with blanks around it, and a
// content-length and date of its own that can collide with what the head writers add.
const Headers kMixed = make_headers({{"content-type", "text/plain"},
                                     {"Set-Cookie", "a=1"},
                                     {"x-blank", "  padded\t"},
                                     {"set-cookie", "b=2"},
                                     {"content-length", "17"},
                                     {"date", "Sun, 06 Nov 1994 08:49:37 GMT"}});

// Streaming a library header gives the start line, the fields and the closing blank line, which is
// the text the writers have to match.
template <class Header>
std::string library_text(const Header& header) {
  std::ostringstream os;
  os << header;
  return os.str();
}

TEST(HttpHead, RequestHeadMatchesTheLibrary) {
  struct Case {
    const char* method;
    const char* target;
    bool has_body;
    std::optional<std::uint64_t> length;
  };
  // The four cases cover no body, a body of known length, a body of unknown length, and a second
  // bodiless method. Without a body the map's content-length of 17 stays in the head; with a
  // length of 5 it is replaced.
  for (const auto& c : {Case{"GET", "/api/x?a=%20&b", false, std::nullopt}, Case{"POST", "/api/up", true, 5},
                        Case{"PUT", "/api/up", true, std::nullopt}, Case{"PURGE", "/", false, std::nullopt}}) {
    bhttp::request<bhttp::empty_body> req;
    req.version(11);
    req.method_string(c.method);
    req.target(c.target);
    // Host is set before the map's fields are inserted, so it leads the field list. The comparison
    // is byte for byte, so the order counts.
    req.set(bhttp::field::host, "127.0.0.1:9000");
    for (const auto& h : kMixed) req.insert(h.name, h.value);
    if (c.has_body) {
      if (c.length) {
        req.set(bhttp::field::content_length, std::to_string(*c.length));
      } else {
        // A body of unknown length is sent chunked, and the map's 17 must not go out beside that.
        req.erase(bhttp::field::content_length);
        req.chunked(true);
      }
    }
    std::string ours;
    write_request_head(ours, c.method, c.target, "127.0.0.1:9000", kMixed, c.has_body, c.length);
    EXPECT_EQ(ours, library_text(req.base())) << c.method << " " << c.target;
  }
}

TEST(HttpHead, ResponseHeadMatchesTheLibrary) {
  struct Case {
    unsigned version;
    unsigned status;
    std::optional<std::uint64_t> length;
    bool chunked;
    bool keep_alive;
  };
  // Keep-alive is the default in HTTP/1.1 and close in 1.0, so both versions are tried both ways
  // to cover when a Connection field is written. The cases with neither length nor chunking keep
  // the map's 17. Status 299 has no name in the library, which tests the reason text for such
  // codes.
  for (const auto& c : {Case{11, 200, 42, false, true}, Case{11, 404, 0, false, false},
                        Case{10, 200, 3, false, true}, Case{10, 502, 3, false, false},
                        Case{11, 200, std::nullopt, true, true}, Case{11, 500, std::nullopt, true, false},
                        Case{10, 200, std::nullopt, false, false}, Case{11, 204, std::nullopt, false, true},
                        Case{11, 299, std::nullopt, false, true}, Case{11, 101, std::nullopt, false, true}}) {
    bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(c.status), c.version};
    for (const auto& h : kMixed) res.insert(h.name, h.value);
    // The library adds new fields at the end, so the order of these three calls fixes the order
    // that write_response_head must follow.
    if (c.length) res.content_length(*c.length);
    if (c.chunked) res.chunked(true);
    res.keep_alive(c.keep_alive);
    std::string ours;
    write_response_head(ours, c.version, c.status, kMixed, c.length, c.chunked, c.keep_alive);
    EXPECT_EQ(ours, library_text(res.base()))
        << "HTTP/" << c.version << " " << c.status << " keep-alive " << c.keep_alive;
  }
}

// The date changes with the clock, so only the text around it is compared: it follows the map's
// fields and precedes Content-Length. A length of 0 is still written out.
TEST(HttpHead, ResponseHeadAddsADateWhenTheMapHasNone) {
  std::string ours;
  write_response_head(ours, 11, 200, make_headers({{"x-a", "1"}}), 0, false, true);
  const std::string prefix = "HTTP/1.1 200 OK\r\nx-a: 1\r\nDate: ";
  ASSERT_EQ(ours.substr(0, prefix.size()), prefix);
  EXPECT_NE(ours.find(" GMT\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << ours;
}

}  // namespace
}  // namespace corvaned::http
