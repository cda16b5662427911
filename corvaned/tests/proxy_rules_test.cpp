/*
 * Pins down the rules for what the HTTP and WebSocket proxies pass on, what the internal event
 * endpoint accepts, and what the health endpoints answer. The tests build headers or requests in
 * memory, call one function of the daemon and compare its return value, so no socket is opened and
 * no server has to run. Tables of input and expected result are used where a rule has edges on
 * both sides. The tests share just a constant token, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "corvaned/health.hpp"
#include "corvaned/internal.hpp"
#include "corvaned/proxy.hpp"
#include "corvaned/ws_proxy.hpp"

namespace corvaned {
namespace {

// The length matters to the TokenHeader cases, which cut this string at fixed positions: substr(0,
// 63) plus "b" is again 64 characters and differs in the last one alone.
const std::string kToken(64, 'a');

// The expected list fixes the order as well as the content. Repeated names are grouped at the
// place of the first one, whatever their case, so "X-Custom: 2", appended last, comes out second.
// The daemon's token takes the place of the client's two values, and "trailer" stays although
// "Trailers" is dropped.
TEST(ProxyHeaders, DropHopByHopAndInvalidValuesAndSetOneToken) {
  http::Headers in;
  for (const char* name : {"Connection", "KEEP-ALIVE", "te", "Trailers", "transfer-encoding", "Upgrade",
                           "proxy-authenticate", "Proxy-Authorization", "Host"}) {
    in.append(name, "v");
  }
  in.append("x-custom", "1");
  in.append("trailer", "t");
  in.append("content-length", "5");
  in.append("x-corvane-service-token", "client-value");
  in.append("x-corvane-service-token", "second");
  // A hex escape runs on over all hex digits that follow, so this value is "a" and the single byte
  // 0x1B. That control character gets the header dropped, while the tab in the next value is kept.
  in.append("x-bad", std::string("a\x01b"));
  in.append("x-tab", "a\tb");
  in.append("accept", "1");
  in.append("X-Custom", "2");
  auto out = proxy::upstream_headers(in, kToken);
  std::vector<std::string> seen;
  for (const auto& e : out) seen.push_back(e.name + "=" + e.value);
  EXPECT_EQ(seen, (std::vector<std::string>{"x-custom=1", "x-custom=2", "trailer=t", "content-length=5",
                                            "x-corvane-service-token=" + kToken, "x-tab=a\tb", "accept=1"}));
}

TEST(ProxyHeaders, ResponseKeepsRepeatedHeadersLessHopByHop) {
  http::Headers in;
  in.append("set-cookie", "a=1");
  in.append("Transfer-Encoding", "chunked");
  in.append("connection", "keep-alive");
  in.append("set-cookie", "b=2");
  in.append("content-type", "text/plain");
  auto out = proxy::downstream_headers(in);
  // Each set-cookie line carries its own cookie, so the two must survive as separate entries and
  // not be merged or overwritten.
  EXPECT_EQ(out.count("set-cookie"), 2u);
  EXPECT_FALSE(out.contains("transfer-encoding"));
  EXPECT_FALSE(out.contains("connection"));
  EXPECT_TRUE(out.contains("content-type"));
}

TEST(ProxyUpgrade, NeedsEveryCondition) {
  // Returns a fresh valid request each time, and each case below spoils one property of it, so a
  // refusal can be put down to that property. "keep-alive, Upgrade" and "WebSocket" also require
  // the connection value to be read as a list and the names to be compared without regard to case.
  auto base = [] {
    http::Request r;
    r.method = "GET";
    r.headers.append("connection", "keep-alive, Upgrade");
    r.headers.append("upgrade", "WebSocket");
    r.headers.append("sec-websocket-version", "13");
    r.headers.append("sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ==");
    return r;
  };
  EXPECT_TRUE(proxy::is_websocket_upgrade(base()));
  auto post = base();
  post.method = "POST";
  EXPECT_FALSE(proxy::is_websocket_upgrade(post));
  auto no_key = base();
  no_key.headers.remove("sec-websocket-key");
  EXPECT_FALSE(proxy::is_websocket_upgrade(no_key));
  auto v8 = base();
  v8.headers.set("sec-websocket-version", "8");
  EXPECT_FALSE(proxy::is_websocket_upgrade(v8));
  auto h2c = base();
  h2c.headers.set("upgrade", "h2c");
  EXPECT_FALSE(proxy::is_websocket_upgrade(h2c));
  auto close = base();
  close.headers.set("connection", "close");
  EXPECT_FALSE(proxy::is_websocket_upgrade(close));
}

TEST(ProxyUrl, KeepsTheRawTarget) {
  // The escape %20 and the bare "b" parameter must come through byte for byte; decoding and
  // encoding again could change what the child sees. An empty target still needs a path and
  // becomes "/".
  EXPECT_EQ(proxy::upstream_url(8123, "/api/x?a=%20&b"), "http://127.0.0.1:8123/api/x?a=%20&b");
  EXPECT_EQ(proxy::upstream_url(8123, ""), "http://127.0.0.1:8123/");
  EXPECT_EQ(ws_proxy::upstream_url(8123, "/api/ws/echo?x=1"), "ws://127.0.0.1:8123/api/ws/echo?x=1");
}

// The client's token is dropped and none is put in its place here, unlike in
// proxy::upstream_headers. Cookie, origin and authorization pass in their input order.
TEST(WsProxyHeaders, LeaveOutHandshakeNamesAndTheClientsToken) {
  http::Headers in;
  in.append("Host", "h");
  in.append("Sec-WebSocket-Key", "k");
  in.append("sec-websocket-version", "13");
  in.append("sec-websocket-protocol", "chat");
  in.append("sec-websocket-extensions", "permessage-deflate");
  in.append("cookie", "c=1");
  in.append("origin", "http://localhost:1420");
  in.append("x-corvane-service-token", "forged");
  in.append("authorization", "Bearer x");
  auto out = ws_proxy::handshake_headers(in);
  std::vector<std::string> seen;
  for (const auto& [name, value] : out) seen.push_back(name + "=" + value);
  EXPECT_EQ(seen, (std::vector<std::string>{"cookie=c=1", "origin=http://localhost:1420", "authorization=Bearer x"}));
}

TEST(WsProxyClose, ForbiddenWireCodesBecome1011) {
  // The rows sit on the edges of the allowed ranges: 1014 passes but 1015 does not, 2999 fails but
  // 3000 passes, 4999 passes but 5000 fails. The WebSocket standard reserves 1005, 1006 and 1015
  // for local use, so they may not appear in a close frame.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {1000, 1000}, {1001, 1001}, {1003, 1003}, {1007, 1007}, {1011, 1011}, {1014, 1014}, {3000, 3000},
      {4001, 4001}, {4999, 4999}, {0, 1011},    {999, 1011},  {1004, 1011}, {1005, 1011}, {1006, 1011},
      {1015, 1011}, {1016, 1011}, {2999, 1011}, {5000, 1011}, {65535, 1011}};
  for (auto [in, out] : cases) EXPECT_EQ(ws_proxy::wire_close_code(in), out) << in;
}

TEST(InternalChecks, LoopbackPeers) {
  using boost::asio::ip::make_address;
  EXPECT_TRUE(internal::is_loopback_peer(make_address("127.0.0.1")));
  EXPECT_TRUE(internal::is_loopback_peer(make_address("127.5.6.7")));
  EXPECT_TRUE(internal::is_loopback_peer(make_address("::1")));
  EXPECT_TRUE(internal::is_loopback_peer(make_address("::ffff:127.0.0.1")));
  EXPECT_FALSE(internal::is_loopback_peer(make_address("::ffff:10.0.0.1")));
  EXPECT_FALSE(internal::is_loopback_peer(make_address("10.0.0.1")));
  EXPECT_FALSE(internal::is_loopback_peer(make_address("::2")));
  EXPECT_FALSE(internal::is_loopback_peer(make_address("128.0.0.1")));
}

TEST(InternalChecks, TokenHeader) {
  struct Case {
    std::vector<std::string> values;
    bool ok;
  };
  const Case cases[] = {
      {{kToken}, true},
      {{"  " + kToken + "\t"}, true},
      {{kToken.substr(1)}, false},
      {{kToken.substr(0, 63) + "b"}, false},
      {{}, false},
      {{""}, false},
      {{"   "}, false},
      {{kToken + "\xc3\xa9"}, false},
      {{"wrong", kToken}, false},  // only the first value counts
  };
  for (const auto& c : cases) {
    http::Headers h;
    // A row without values appends nothing and so tests an absent header, which differs from the
    // row holding one empty string.
    for (const auto& v : c.values) h.append("X-Corvane-Service-Token", v);
    EXPECT_EQ(internal::token_matches(h, kToken), c.ok);
  }
}

TEST(InternalChecks, JsonContentTypes) {
  // The "+json" suffix counts under application/, and parameters after the semicolon are ignored.
  // A bare prefix match would wrongly accept "application/jsonx".
  const std::pair<const char*, bool> cases[] = {{"application/json", true},
                                                {"application/json; charset=utf-8", true},
                                                {"Application/JSON", true},
                                                {"application/vnd.api+json", true},
                                                {"text/json", false},
                                                {"application/jsonx", false},
                                                {"text/plain", false}};
  for (auto [value, ok] : cases) {
    http::Headers h;
    h.append("content-type", value);
    EXPECT_EQ(internal::is_json_content_type(h), ok) << value;
  }
  EXPECT_FALSE(internal::is_json_content_type(http::Headers{}));
}

TEST(InternalExtract, RefusalsComeBeforeAnyCheck) {
  auto request = [](const char* type, std::string body, bool too_large = false) {
    http::Request r;
    r.method = "POST";
    if (type) r.headers.append("content-type", type);
    r.body = std::move(body);
    r.body_too_large = too_large;
    return r;
  };
  // Folds both outcomes into one number: a refusal gives its own status, an accepted event counts
  // as 200.
  auto status = [](const std::variant<Event, http::Response>& v) {
    return std::holds_alternative<http::Response>(v) ? std::get<http::Response>(v).status : 200u;
  };
  // The body here is valid, so the 415 comes from the absent content type alone. The next case has
  // an empty body, which would not parse, so its 413 shows that the size is judged before the
  // JSON.
  EXPECT_EQ(status(internal::extract_event(request(nullptr, R"({"topic":"t","data":1})"))), 415u);
  EXPECT_EQ(status(internal::extract_event(request("application/json", "", true))), 413u);
  EXPECT_EQ(status(internal::extract_event(request("application/json", "{"))), 400u);
  EXPECT_EQ(status(internal::extract_event(request("application/json", R"({"topic":"t"})"))), 422u);
  // A null value still counts as present; it is the absence of the "data" key that leads to 422.
  EXPECT_EQ(status(internal::extract_event(request("application/json", R"({"topic":"t","data":null})"))), 200u);
  auto refusal = std::get<http::Response>(internal::extract_event(request("application/json", R"({"topic":"t"})")));
  EXPECT_EQ(refusal.body, "Failed to deserialize the JSON body into the target type: missing field `data`");
}

TEST(Readyz, AnswerBodies) {
  EXPECT_EQ(health::healthz().body, R"({"ok":true,"role":"corvaned"})");
  EXPECT_EQ(health::readyz_timeout().body, R"({"ok":false,"reason":"child_readyz_timeout"})");
  EXPECT_EQ(health::readyz_unreachable("boom").body, R"({"ok":false,"reason":"child_unreachable","detail":"boom"})");
  EXPECT_EQ(health::readyz_not_ready(500, "boom").body,
            R"({"ok":false,"reason":"child_not_ready","child_status":500,"child_body":"boom"})");
  // "OK" is not JSON, so the child's part becomes {"ok":true}. A JSON body is embedded as it
  // stands, with "z" still before "a", which a key-sorting container would swap.
  EXPECT_EQ(health::readyz_ready("OK", 0).body, R"({"ok":true,"role":"corvaned","child":{"ok":true},"subscribers":0})");
  EXPECT_EQ(health::readyz_ready(R"({"z":1,"a":2})", 2).body,
            R"({"ok":true,"role":"corvaned","child":{"z":1,"a":2},"subscribers":2})");
  EXPECT_EQ(health::readyz_ready("OK", 0).status, 200u);
  EXPECT_EQ(*health::readyz_ready("OK", 0).headers.first("content-type"), "application/json");
}

}  // namespace
}  // namespace corvaned
