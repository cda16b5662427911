/*
 * Checks which host texts count as naming the loopback, and how that decides whether a request is
 * refused. names_loopback judges a single text with an optional port, while host_refusal judges a
 * whole request against the bound address and yields either nothing or a ready 421 answer with a
 * JSON detail. The rule applies only while the server is bound to loopback; on other addresses
 * even a request without a Host passes.
 */
#include <gtest/gtest.h>

#include "corvaned/host_rule.hpp"

namespace corvaned::server {
namespace {

namespace ip = boost::asio::ip;

TEST(HostRule, LoopbackNames) {
  for (const char* host : {"localhost", "localhost:9370", "LOCALHOST:1", "localhost:", "127.0.0.1", "127.0.0.1:9370",
                           "127.255.0.9:80", "[::1]", "[::1]:9370", "[0:0:0:0:0:0:0:1]:9370",
                           "[::ffff:127.0.0.1]:9370"}) {
    EXPECT_TRUE(names_loopback(host)) << host;
  }
}

TEST(HostRule, ForeignNames) {
  for (const char* host :
       {"", "evil.example", "evil.example:9370", "localhost.evil.example", "evil.localhost", "localhost.",
        "127.0.0.1.evil.example", "0.0.0.0:9370", "10.0.0.1", "128.0.0.1", "127.1", "2130706433", "0x7f000001",
        "[::2]:9370", "::1", "[::1", "[::1]9370", "[::1]:x", "[::1%lo]:9370", "localhost:9370:1", "localhost:123456",
        "localhost:-1", " localhost", "localhost ", "[::ffff:10.0.0.1]"}) {
    EXPECT_FALSE(names_loopback(host)) << '"' << host << '"';
  }
}

// Hosts are appended, not set, so a request can carry two; a null authority leaves that field
// untouched.
http::Request with_hosts(std::initializer_list<const char*> hosts, const char* authority = nullptr) {
  http::Request request;
  request.method = "GET";
  request.target = "/healthz";
  for (const char* h : hosts) request.headers.append("Host", h);
  if (authority) request.authority = authority;
  return request;
}

TEST(HostRule, RefusalWhileBoundToLoopback) {
  const auto v4 = ip::make_address("127.0.0.1");
  const auto v6 = ip::make_address("::1");
  struct Case {
    const char* what;
    http::Request request;
    bool refused;
  };
  // At least one name must be present and each one given must be loopback: "localhost" as Host
  // does not make up for a foreign authority.
  const Case cases[] = {
      {"loopback Host", with_hosts({"127.0.0.1:9370"}), false},
      {"foreign Host", with_hosts({"evil.example:9370"}), true},
      {"no Host at all", with_hosts({}), true},
      {"a foreign second Host", with_hosts({"localhost", "evil.example"}), true},
      {"HTTP/2 authority alone", with_hosts({}, "localhost:9370"), false},
      {"foreign HTTP/2 authority", with_hosts({}, "evil.example"), true},
      {"authority and Host disagree", with_hosts({"localhost"}, "evil.example"), true},
  };
  for (const auto& c : cases) {
    for (const auto& bind : {v4, v6}) {
      auto refusal = host_refusal(c.request, bind);
      EXPECT_EQ(refusal.has_value(), c.refused) << c.what << " on " << bind.to_string();
      if (refusal) {
        EXPECT_EQ(refusal->status, 421u);
        EXPECT_EQ(nlohmann::json::parse(refusal->body).contains("detail"), true);
        EXPECT_EQ(*refusal->headers.first("content-type"), "application/json");
      }
    }
  }
}

TEST(HostRule, AnyHostBeyondLoopback) {
  for (const char* bind : {"0.0.0.0", "::", "192.0.2.10"}) {
    EXPECT_FALSE(host_refusal(with_hosts({"evil.example:9370"}), ip::make_address(bind))) << bind;
    EXPECT_FALSE(host_refusal(with_hosts({}), ip::make_address(bind))) << bind;
  }
  // An IPv4-mapped loopback address counts as loopback, so the rule stays on.
  EXPECT_TRUE(host_refusal(with_hosts({"evil.example"}), ip::make_address("::ffff:127.0.0.1")));
}

}  // namespace
}  // namespace corvaned::server
