#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "cron/schedule.hpp"

namespace {

using cron::Schedule;

struct BadCase {
  const char* expression;
  const char* error;
};

const BadCase kBadCases[] = {
    {"", "empty cron expression"},
    {" \t\n", "empty cron expression"},
    {"* * * * *", "cron expression has 5 fields, expected 6 or 7 (second minute hour day-of-month month day-of-week [year])"},
    {"* * * * * * * *", "cron expression has 8 fields, expected 6 or 7 (second minute hour day-of-month month day-of-week [year])"},
    {"@reboot", "unknown cron shorthand \"@reboot\" (known: @yearly, @monthly, @weekly, @daily, @hourly)"},
    {"@DAILY", "unknown cron shorthand \"@DAILY\" (known: @yearly, @monthly, @weekly, @daily, @hourly)"},
    {"@daily * * * * *", "invalid second field \"@daily\": \"@daily\" is not a number"},
    {"60 * * * * *", "invalid second field \"60\": 60 is out of range 0-59"},
    {"* 60 * * * *", "invalid minute field \"60\": 60 is out of range 0-59"},
    {"* * 24 * * *", "invalid hour field \"24\": 24 is out of range 0-23"},
    {"* * * 0 * *", "invalid day-of-month field \"0\": 0 is out of range 1-31"},
    {"* * * 32 * *", "invalid day-of-month field \"32\": 32 is out of range 1-31"},
    {"* * * * 0 *", "invalid month field \"0\": 0 is out of range 1-12"},
    {"* * * * 13 *", "invalid month field \"13\": 13 is out of range 1-12"},
    {"* * * * * 8", "invalid day-of-week field \"8\": 8 is out of range 0-7"},
    {"* * * * * * 1969", "invalid year field \"1969\": 1969 is out of range 1970-2099"},
    {"* * * * * * 2100", "invalid year field \"2100\": 2100 is out of range 1970-2099"},
    {"99999999999999999999999 * * * * *",
     "invalid second field \"99999999999999999999999\": 99999999999999999999999 is out of range 0-59"},
    {"*/0 * * * * *", "invalid second field \"*/0\": step must be at least 1"},
    {"1-5/0 * * * * *", "invalid second field \"1-5/0\": step must be at least 1"},
    {"*/ * * * * *", "invalid second field \"*/\": step \"\" is not a number"},
    {"*/x * * * * *", "invalid second field \"*/x\": step \"x\" is not a number"},
    {"*/2/3 * * * * *", "invalid second field \"*/2/3\": more than one step in \"*/2/3\""},
    {"5-1 * * * * *", "invalid second field \"5-1\": range \"5-1\" runs backwards"},
    {"1-2-3 * * * * *", "invalid second field \"1-2-3\": malformed range \"1-2-3\""},
    {"-5 * * * * *", "invalid second field \"-5\": a value is missing"},
    {"5- * * * * *", "invalid second field \"5-\": a value is missing"},
    {"1,,2 * * * * *", "invalid second field \"1,,2\": empty list element"},
    {"1, * * * * *", "invalid second field \"1,\": empty list element"},
    {"? * * * * *", "invalid second field \"?\": \"?\" is not a number"},
    {"** * * * * *", "invalid second field \"**\": \"**\" is not a number"},
    {"1.5 * * * * *", "invalid second field \"1.5\": \"1.5\" is not a number"},
    {"+5 * * * * *", "invalid second field \"+5\": \"+5\" is not a number"},
    {"* * * L * *", "invalid day-of-month field \"L\": \"L\" is not a number"},
    {"* * * * * 1#2", "invalid day-of-week field \"1#2\": \"1#2\" is neither a number nor a known name"},
    {"* * * * * monday", "invalid day-of-week field \"monday\": \"monday\" is neither a number nor a known name"},
    {"* * * * * SAT-SUN", "invalid day-of-week field \"SAT-SUN\": range \"SAT-SUN\" runs backwards"},
    {"* * * * jan-xyz *", "invalid month field \"jan-xyz\": \"xyz\" is neither a number nor a known name"},
    {"* * * * sun *", "invalid month field \"sun\": \"sun\" is neither a number nor a known name"},
    {"* mon * * * *", "invalid minute field \"mon\": \"mon\" is not a number"},
};

TEST(Parse, RejectsWithAClearText) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.expression);
    auto schedule = Schedule::parse(c.expression);
    ASSERT_FALSE(schedule);
    EXPECT_EQ(schedule.error().full(), c.error);
  }
}

TEST(Parse, AcceptsTheDialect) {
  const char* good[] = {
      "* * * * * *",
      "0 0 0 1 1 * 2030",
      "0,15,30,45 0-59/5 */3 1-31/2 JAN,mar-May,12 sun-SAT",
      "0 0 0 * * 0-7",
      "00 05 09 01 01 *",
      "0 0 0 1 1 * 1970-2099/7",
      "59 59 23 31 12 7 2099",
      "0\t0  0\n* * *",
      "0\u00a00\u30000 * * *",  // non-breaking and ideographic spaces separate fields too
  };
  for (const char* expression : good) {
    SCOPED_TRACE(expression);
    auto schedule = Schedule::parse(expression);
    EXPECT_TRUE(schedule) << schedule.error().full();
  }
}

// Random texts from the dialect's alphabet: every one either parses or fails
// with a text, and a parsed one answers a next occurrence (or none) promptly.
TEST(Parse, RandomTextsNeverCrashOrHang) {
  // Pieces of the dialect and some that are not, glued at random, so that a
  // fair share parses and the rest fails in many different places.
  const std::vector<std::string> pieces = {"*", "*", "0", "1", "2", "5", "7", "12", "29", "30", "31", "59", "2030",
                                           "-", "-", "/", "/", ",", "mon", "JAN", "?", "L", "#", "@", "x", ""};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 4);
  std::uniform_int_distribution<int> field_count(5, 8);
  std::uniform_int_distribution<int> star(0, 9);
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int fields = field_count(rng);
    for (int f = 0; f < fields; ++f) {
      if (f) text += ' ';
      if (star(rng) < 6) {
        text += '*';
        continue;
      }
      const int n = length(rng);
      for (int i = 0; i < n; ++i) text += pieces[pick(rng)];
    }
    auto schedule = Schedule::parse(text);
    if (!schedule) {
      EXPECT_FALSE(schedule.error().full().empty()) << text;
      continue;
    }
    ++parsed;
    (void)schedule->next_after(std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000}});
  }
  EXPECT_GT(parsed, 100);
}

}  // namespace
