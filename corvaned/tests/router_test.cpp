/*
 * Checks how a request's method and path are matched against a route table, how an origin list
 * becomes a CORS policy, and how the header container orders and replaces its entries. Requests
 * are built in memory and handed straight to the router or the CORS layer, so no socket or event
 * loop is needed. The CORS tests build a layer from a setting first and then question it with
 * requests that differ in their Origin header.
 */
#include "corvaned/router.hpp"

#include <gtest/gtest.h>

#include "corvaned/cors.hpp"

namespace corvaned {
namespace {

// The four paths each have a single method, which lets a wrong method be told from an unknown
// path. They share one handler because the test compares only the match outcome and the allow
// list.
router::Router table() {
  router::Router r;
  auto none = router::sync([](http::Request&, const AppState&) { return http::Response::empty(200); });
  r.add("GET", "/healthz", none);
  r.add("POST", "/_internal/events", none);
  r.add("POST", "/api/graph/invalidate", none);
  r.add("GET", "/api/graph/stats", none);
  return r;
}

// A known path with the wrong method gives MethodNotAllowed and the methods that would work; a GET
// route also takes HEAD, hence "GET,HEAD". An unregistered path below "/api/" goes to Fallback,
// while bare "/api" and "/healthz/" with its extra slash are NotFound.
TEST(Router, MatchesPathFirstThenMethod) {
  using O = router::Match::Outcome;
  struct Case {
    const char* method;
    const char* path;
    O outcome;
    const char* allow;
  };
  const Case cases[] = {
      {"GET", "/healthz", O::Route, ""},
      {"HEAD", "/healthz", O::Route, ""},
      {"POST", "/healthz", O::MethodNotAllowed, "GET,HEAD"},
      {"GET", "/_internal/events", O::MethodNotAllowed, "POST"},
      {"GET", "/api/graph/invalidate", O::MethodNotAllowed, "POST"},
      {"POST", "/api/graph/stats", O::MethodNotAllowed, "GET,HEAD"},
      {"GET", "/api/graph/other", O::Fallback, ""},
      {"DELETE", "/api/apps/x", O::Fallback, ""},
      {"GET", "/healthz/", O::NotFound, ""},
      {"GET", "/nope", O::NotFound, ""},
      {"GET", "/api", O::NotFound, ""},
  };
  auto r = table();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto m = r.match(c.method, c.path);
    EXPECT_EQ(m.outcome, c.outcome);
    EXPECT_EQ(m.allow, c.allow);
  }
}

// A null origin leaves the header out altogether, which is not the same as sending an empty one.
http::Request with_origin(const char* origin) {
  http::Request req;
  req.method = "GET";
  req.target = "/api/x";
  if (origin) req.headers.append("Origin", origin);
  return req;
}

// An unset setting and one holding nothing but blanks and commas both give the built-in origins.
// Origins are compared exactly, so a trailing slash or an upper-case scheme is refused. A "*"
// anywhere in the list answers "*", even to a request without an Origin. An entry with a control
// byte is skipped and counted; when it was the only entry, the built-in origins do not come back.
TEST(Cors, OriginListRules) {
  struct Case {
    std::optional<std::string> setting;
    const char* origin;
    // nullopt here means the origin gets no allow-origin value.
    std::optional<std::string> allowed;
    std::size_t skipped;
  };
  const Case cases[] = {
      {std::nullopt, "http://localhost:1420", "http://localhost:1420", 0},
      {std::nullopt, "http://127.0.0.1:1420", "http://127.0.0.1:1420", 0},
      {std::nullopt, "corvane://localhost", "corvane://localhost", 0},
      {std::nullopt, "https://corvane.localhost", "https://corvane.localhost", 0},
      {std::nullopt, "http://localhost:1420/", std::nullopt, 0},
      {std::nullopt, "HTTP://localhost:1420", std::nullopt, 0},
      {std::string(""), "http://localhost:1420", "http://localhost:1420", 0},
      {std::string(" , "), "http://localhost:1420", "http://localhost:1420", 0},
      {std::string(","), "http://localhost:1420", "http://localhost:1420", 0},
      {std::string("http://a.test, *"), "http://evil.test", "*", 0},
      {std::string("*"), nullptr, "*", 0},
      {std::string(" http://a.test ,http://b\x01.test"), "http://a.test", "http://a.test", 1},
      {std::string("http://b\x01.test"), "http://localhost:1420", std::nullopt, 1},
      {std::string("http://a.test"), "http://localhost:1420", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // The null check matters because appending a null pointer to a std::string is undefined.
    SCOPED_TRACE(c.setting.value_or("(unset)") + " / " + (c.origin ? c.origin : "(none)"));
    std::vector<server::CorsLayer::Skipped> skipped;
    auto layer = server::CorsLayer::from_origins(c.setting, &skipped);
    EXPECT_EQ(layer.allow_origin(with_origin(c.origin)), c.allowed);
    EXPECT_EQ(skipped.size(), c.skipped);
  }
}

// A backend may have put its own allow-origin on a response. Browsers reject a response with two
// such values, so apply() has to replace the value rather than add one, which the count of 1
// checks.
TEST(Cors, PreflightCarriesThePolicyAndApplyReplacesTheBackendsOrigin) {
  auto layer = server::CorsLayer::from_origins(std::nullopt, nullptr);
  auto req = with_origin("http://localhost:1420");
  req.method = "OPTIONS";
  auto pre = layer.preflight(req);
  EXPECT_EQ(pre.status, 200u);
  EXPECT_TRUE(pre.body.empty());
  EXPECT_EQ(*pre.headers.first("access-control-allow-origin"), "http://localhost:1420");
  EXPECT_EQ(*pre.headers.first("access-control-allow-methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS,HEAD");
  EXPECT_EQ(*pre.headers.first("access-control-allow-headers"),
            "accept,authorization,content-type,x-staff-id,x-zentha-store,x-classification-level,"
            "x-admin-password,if-none-match,x-timezone");
  EXPECT_EQ(*pre.headers.first("access-control-max-age"), "600");
  EXPECT_FALSE(pre.headers.contains("access-control-allow-credentials"));

  auto response = http::Response::empty(200);
  response.headers.append("access-control-allow-origin", "http://backend.test");
  layer.apply(with_origin("http://localhost:1420"), response);
  EXPECT_EQ(response.headers.count("access-control-allow-origin"), 1u);
  EXPECT_EQ(*response.headers.first("access-control-allow-origin"), "http://localhost:1420");

  auto refused = layer.preflight(with_origin("http://evil.test"));
  EXPECT_FALSE(refused.headers.contains("access-control-allow-origin"));
}

// Iteration goes by name, and equal names keep the order they were added in: "a=3" comes before
// "b=2" although it was appended later. The two cookies stay separate entries.
TEST(Headers, KeepMapOrderAndLowerCaseNames) {
  http::Headers h;
  h.append("A", "1");
  h.append("B", "2");
  h.append("a", "3");
  h.append("Set-Cookie", "x");
  h.append("set-cookie", "y");
  std::vector<std::string> seen;
  for (const auto& e : h) seen.push_back(e.name + "=" + e.value);
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "a=3", "b=2", "set-cookie=x", "set-cookie=y"}));
  // set() drops both earlier values, 1 and 3, and leaves the single 9.
  h.set("A", "9");
  EXPECT_EQ(h.count("a"), 1u);
  EXPECT_EQ(*h.first("a"), "9");
}

}  // namespace
}  // namespace corvaned
