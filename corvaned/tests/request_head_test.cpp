// The checks an HTTP/1.1 request head passes before the daemon acts on it:
// body framing, Host and the Connection options, each over all its lines.
#include "request_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using corvaned::http::Headers;
namespace server = corvaned::server;

// Turns name and value pairs into Headers in the order given. group() runs once, after the last
// push, so the functions under test get the grouped form.
Headers head(const std::vector<std::pair<std::string, std::string>>& fields) {
  Headers h;
  for (const auto& [name, value] : fields) h.push(name, value);
  h.group();
  return h;
}

// Each string in `lines` becomes a Transfer-Encoding field of its own, so "gzip, chunked" on one
// line and "gzip" followed by "chunked" on two lines are separate cases, both refused. No lines at
// all means the header is absent, which passes.
TEST(RequestHead, TransferCodingIsChunkedAloneOrAbsent) {
  struct Case {
    std::vector<std::string> lines;
    bool acceptable;
  };
  const Case cases[] = {
      {{}, true},
      {{"chunked"}, true},
      {{"Chunked"}, true},
      {{" chunked "}, true},
      {{"chunked,"}, true},  // empty list elements are no codings
      {{"chunked, chunked"}, false},
      {{"chunked,chunked"}, false},
      {{"Chunked, CHUNKED"}, false},
      {{"chunked, gzip, chunked"}, false},
      {{"chunked, identity, chunked"}, false},
      {{"chunked, , chunked"}, false},
      {{"chunked, chunked;a=1"}, false},
      {{"chunked\tchunked"}, false},
      {{"chunked, x@y, chunked"}, false},
      {{"gzip, chunked"}, false},
      {{"gzip", "chunked"}, false},
      {{"chunked", "chunked"}, false},
      {{"chunked;a=1"}, false},
      {{"xchunked"}, false},
      {{"chunked, identity"}, false},
      {{"identity"}, false},
      {{"gzip"}, false},
      {{""}, false},  // present, yet without chunked last
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> fields{{"Host", "x"}};
    for (const auto& line : c.lines) fields.emplace_back("Transfer-Encoding", line);
    // The brackets keep line boundaries visible in a failure: [chunked, chunked] is one field,
    // [chunked][chunked] is two.
    std::string shown;
    for (const auto& line : c.lines) shown += "[" + line + "]";
    EXPECT_EQ(server::transfer_coding_acceptable(head(fields)), c.acceptable) << shown;
  }
}

// The port may be empty but must be digits: "example.test:" passes, "a:b" fails. Further colons
// are accepted only inside brackets, and a percent sign needs two hex digits after it, so "a%20b"
// passes while "a%2" and "a%zz" fail.
TEST(RequestHead, HostValues) {
  struct Case {
    const char* value;
    bool valid;
  };
  const Case cases[] = {
      {"localhost", true},
      {"127.0.0.1:9370", true},
      {"[::1]:9370", true},
      {"[::1]", true},
      {"example.test:", true},
      {"", true},  // a target without an authority
      {"a%20b", true},
      {"x y", false},
      {"a/b", false},
      {"a:b", false},
      {"a:1:2", false},
      {"[::1", false},
      {"[]", false},
      {"[::1]x", false},
      {"[::1]:8a", false},
      {"user@host", false},
      {"a%2", false},
      {"a%zz", false},
      {"h\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(server::is_valid_host(c.value), c.valid) << c.value;
}

// The version is written as two digits, 11 for HTTP/1.1 and 10 for HTTP/1.0. Only 11 requires a
// Host line; a repeated or malformed one is refused under both. The "Host" and "host" pair shows
// that repeats count across letter case and with another field between them.
TEST(RequestHead, HostLines) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    unsigned version;
    bool acceptable;
  };
  const Case cases[] = {
      {{{"Host", "x"}}, 11, true},
      {{}, 11, false},
      {{}, 10, true},
      {{{"Host", "x"}, {"Host", "x"}}, 11, false},
      {{{"Host", "x"}, {"Accept", "*/*"}, {"host", "y"}}, 10, false},
      {{{"Host", "bad host"}}, 11, false},
      {{{"Host", "bad host"}}, 10, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(server::host_acceptable(head(cases[i].fields), cases[i].version), cases[i].acceptable) << "case " << i;
  }
}

// Without a Connection line the version decides: 11 stays open, 10 closes. "close" beats
// "keep-alive" in any letter case and from a later line. Options are compared whole, so "closed"
// leaves the default of 11 in place.
TEST(RequestHead, ConnectionOptionsOfEveryLine) {
  struct Case {
    std::vector<std::string> lines;
    unsigned version;
    bool keep_alive;
  };
  const Case cases[] = {
      {{}, 11, true},
      {{}, 10, false},
      {{"close"}, 11, false},
      {{"keep-alive"}, 10, true},
      {{"keep-alive", "close"}, 11, false},
      {{"keep-alive", "Close"}, 10, false},
      {{"x-custom", "keep-alive"}, 10, true},
      {{"upgrade, CLOSE"}, 11, false},
      {{"closed"}, 11, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::pair<std::string, std::string>> fields{{"Host", "x"}};
    for (const auto& line : cases[i].lines) fields.emplace_back("Connection", line);
    EXPECT_EQ(server::keep_alive_asked(cases[i].version, head(fields)), cases[i].keep_alive) << "case " << i;
  }
}

}  // namespace
