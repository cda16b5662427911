/*
 * Checks how log records become text and which records pass the filter. The two line formatters
 * take the time, level, message, fields and spans as arguments, so whole lines can be compared
 * exactly. Filter turns a directive string into a decision per level and target, and Settings
 * reads the output form, colour and filter from environment variables. Neither part needs the
 * process-wide logger to be installed.
 */
#include "corvaned/logging.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "test_env.hpp"

namespace {
using namespace corvaned::logging;
using corvaned::testing::ScopedEnv;

// Microseconds since the epoch: 1714558830 whole seconds give 2024-05-01 10:20:30 UTC, and the
// remaining 123456 are the six fractional digits.
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::microseconds(1714558830123456));

TEST(Logging, TimestampIsUtcWithSixFractionalDigits) {
  EXPECT_EQ(format_timestamp(kWhen), "2024-05-01T10:20:30.123456Z");
  EXPECT_EQ(format_timestamp(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
}

// The null span pointer leaves out the span and spans keys. Numbers and booleans stay bare JSON
// values, while strings are quoted.
TEST(Logging, JsonLineHasTimestampLevelFieldsAndNoTarget) {
  std::string line = format_json_line(kWhen, Level::Info, "corvaned starting",
                                      {{"python_cmd", std::string("python3")},
                                       {"backend_port", std::uint64_t{41000}},
                                       {"ok", true},
                                       {"err", DebugText{"a \"b\"\n"}}},
                                      nullptr);
  ASSERT_EQ(line.back(), '\n');
  // DebugText is escaped twice: first put in quotes with its own quotes and newline escaped, then
  // escaped again as a JSON string. That is why one inner quote ends up as three backslashes and a
  // quote in the line.
  EXPECT_EQ(line,
            "{\"timestamp\":\"2024-05-01T10:20:30.123456Z\",\"level\":\"INFO\",\"fields\":{\"message\":\"corvaned "
            "starting\",\"python_cmd\":\"python3\",\"backend_port\":41000,\"ok\":true,\"err\":\"\\\"a "
            "\\\\\\\"b\\\\\\\"\\\\n\\\"\"}}\n");
}

TEST(Logging, JsonLineCarriesInnermostSpanAndAllSpans) {
  std::vector<Span> spans{{"request", {{"method", std::string("GET")}}}, {"inner", {}}};
  // ordered_json keeps the keys as they were written; plain json would sort them and hide a change
  // in order.
  auto line = nlohmann::ordered_json::parse(format_json_line(kWhen, Level::Warn, "m", {}, &spans));
  std::vector<std::string> keys;
  for (auto& [k, v] : line.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "span", "spans"}));
  EXPECT_EQ(line["level"], "WARN");
  EXPECT_EQ(line["span"]["name"], "inner");
  EXPECT_EQ(line["spans"][0]["method"], "GET");
  EXPECT_EQ(line["spans"].size(), 2u);
}

// A child process can print any bytes, and nlohmann's default dump throws on invalid UTF-8, so the
// formatter has to cope with the 0xff and still give valid JSON.
TEST(Logging, JsonLineSurvivesInvalidUtf8) {
  std::string line = format_json_line(kWhen, Level::Info, "child.stderr: \xff", {}, nullptr);
  EXPECT_TRUE(nlohmann::json::accept(line));
}

TEST(Logging, TextLineShowsLevelMessageFieldsWithoutColourWhenAsked) {
  std::string line = format_text_line(kWhen, Level::Info, "python child started",
                                      {{"pid", std::uint64_t{42}}, {"url", std::string("http://x")}}, nullptr, false);
  // INFO has two blanks before it, one as separator and one that fills the level to the five
  // letters of ERROR. String values appear without quotes.
  EXPECT_EQ(line, "2024-05-01T10:20:30.123456Z  INFO python child started pid=42 url=http://x\n");
  std::string coloured = format_text_line(kWhen, Level::Error, "boom", {}, nullptr, true);
  EXPECT_NE(coloured.find("\x1b[31mERROR"), std::string::npos);
  EXPECT_EQ(line.find("corvaned"), std::string::npos);
}

TEST(Logging, FilterDirectives) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool enabled;
  };
  // A directive for a target also covers the targets below it, so corvaned=trace reaches
  // corvaned::jwt_secret, and the more specific directive wins over the bare level. A target
  // without a level lets everything through, down to trace.
  const Case cases[] = {
      {"info", Level::Info, "corvaned", true},
      {"info", Level::Debug, "corvaned::jwt_secret", false},
      {"info,corvaned::child=debug", Level::Debug, "corvaned::child", true},
      {"info,corvaned::child=debug", Level::Debug, "corvaned::server", false},
      {"info,corvaned::child=debug", Level::Trace, "corvaned::child", false},
      {"warn,corvaned=trace", Level::Trace, "corvaned::jwt_secret", true},
      {"debug,corvaned::child=off", Level::Error, "corvaned::child", false},
      {"corvaned::jwt_secret", Level::Trace, "corvaned::jwt_secret", true},
      {"corvaned::jwt_secret", Level::Error, "corvaned", false},  // no fallback directive: nothing else
      {"ERROR", Level::Error, "x", true},
      {"ERROR", Level::Warn, "x", false},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.directives << " " << c.target;
  }
  // Blank text, an unknown level, an empty target and span syntax make the whole parse fail.
  for (const char* bad : {"", "  ", "corvaned=loud", "=info", "corvaned[span]=info"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
  auto fallback = Filter::fallback();
  EXPECT_TRUE(fallback.enabled(Level::Info, "corvaned"));
  EXPECT_FALSE(fallback.enabled(Level::Debug, "corvaned"));
}

TEST(Logging, SettingsFromEnvironment) {
  struct Case {
    std::optional<std::string> env, no_color, filter;
    bool json, color, debug_on;
  };
  // CORVANE_ENV is trimmed and compared without regard to case, but "prod" is not accepted as
  // production. An empty NO_COLOR leaves colour on. A filter that does not parse gives no debug
  // output, just as when none is set.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, true, false},
      {" Production ", std::nullopt, std::nullopt, true, true, false},
      {"prod", "", std::nullopt, false, true, false},
      {"production", "1", "debug", true, false, true},
      {"PRODUCTION", std::nullopt, "bogus=level", true, true, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    // Absent variables are unset explicitly, or a value from the surrounding environment would
    // decide the case.
    auto apply = [&](const char* name, const std::optional<std::string>& value) {
      if (value) env.set(name, *value);
      else env.unset(name);
    };
    apply("CORVANE_ENV", c.env);
    apply("NO_COLOR", c.no_color);
    apply("CORVANED_LOG", c.filter);
    auto settings = Settings::from_env();
    EXPECT_EQ(settings.json, c.json);
    EXPECT_EQ(settings.color, c.color);
    EXPECT_EQ(settings.filter.enabled(Level::Debug, "corvaned"), c.debug_on);
  }
}

TEST(Logging, DebugQuoteEscapes) {
  EXPECT_EQ(debug_quote("abc"), "\"abc\"");
  EXPECT_EQ(debug_quote("a\"b\\c\n\t\r"), "\"a\\\"b\\\\c\\n\\t\\r\"");
  // A control character without a short escape is written as its hex code in braces, while the two
  // UTF-8 bytes of the next case pass through unchanged.
  EXPECT_EQ(debug_quote(std::string("\x01", 1)), "\"\\u{1}\"");
  EXPECT_EQ(debug_quote("h\xC3\xA9"), "\"h\xC3\xA9\"");
}

}  // namespace
