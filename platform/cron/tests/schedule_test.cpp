#include "cron/schedule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "time_util.hpp"

namespace {

using cron::Schedule;
using cron::test::text;
using cron::test::utc;

struct NextCase {
  const char* expression;
  const char* start;
  // The next occurrences after `start`, each strictly after the one before;
  // "none" ends the list when the schedule runs out.
  std::vector<std::string> expected;
};

const NextCase kNextCases[] = {
    // strictly after: a start on an occurrence moves on, a fraction of a second counts
    {"* * * * * *", "2024-01-31T12:34:56Z", {"2024-01-31T12:34:57Z", "2024-01-31T12:34:58Z"}},
    {"* * * * * *", "2024-01-31T12:34:56.999999Z", {"2024-01-31T12:34:57Z"}},
    {"0 * * * * *", "2024-01-31T12:34:00Z", {"2024-01-31T12:35:00Z", "2024-01-31T12:36:00Z"}},
    {"*/10 * * * * *", "2024-01-31T12:34:56Z", {"2024-01-31T12:35:00Z", "2024-01-31T12:35:10Z"}},
    {"15/20 * * * * *", "2024-01-31T12:34:56Z", {"2024-01-31T12:35:15Z", "2024-01-31T12:35:35Z", "2024-01-31T12:35:55Z",
                                                  "2024-01-31T12:36:15Z"}},
    {"0 0 9-17/4 * * *", "2024-01-31T12:00:00Z", {"2024-01-31T13:00:00Z", "2024-01-31T17:00:00Z", "2024-02-01T09:00:00Z"}},
    // carries through minute, hour, day, month and year at once
    {"59 59 23 31 12 *", "2024-12-31T23:59:59Z", {"2025-12-31T23:59:59Z"}},
    {"0 0 0 * * *", "2024-12-31T23:59:59.5Z", {"2025-01-01T00:00:00Z"}},
    // month lengths and leap years (2100 is not a leap year)
    {"0 0 0 31 * *", "2024-01-31T00:00:00Z", {"2024-03-31T00:00:00Z", "2024-05-31T00:00:00Z", "2024-07-31T00:00:00Z"}},
    {"0 0 0 29 2 *", "2097-03-01T00:00:00Z", {"2104-02-29T00:00:00Z", "2108-02-29T00:00:00Z"}},
    // names in any case, in lists and ranges
    {"0 0 0 1 jan,Jul *", "2024-02-01T00:00:00Z", {"2024-07-01T00:00:00Z", "2025-01-01T00:00:00Z"}},
    {"0 30 9 * * MON-fri", "2024-01-05T10:00:00Z", {"2024-01-08T09:30:00Z", "2024-01-09T09:30:00Z"}},
    {"0 0 12 * JAN-mar/2 *", "2024-01-31T13:00:00Z", {"2024-03-01T12:00:00Z"}},
    // 0 and 7 are both Sunday; 7 also closes ranges and steps
    {"0 0 12 * * 7", "2024-01-31T00:00:00Z", {"2024-02-04T12:00:00Z", "2024-02-11T12:00:00Z"}},
    {"0 0 12 * * SUN", "2024-01-31T00:00:00Z", {"2024-02-04T12:00:00Z"}},
    {"0 0 0 * * 5-7", "2024-02-01T00:00:00Z", {"2024-02-02T00:00:00Z", "2024-02-03T00:00:00Z", "2024-02-04T00:00:00Z",
                                               "2024-02-09T00:00:00Z"}},
    {"0 0 0 * * 1/2", "2024-02-04T12:00:00Z", {"2024-02-05T00:00:00Z", "2024-02-07T00:00:00Z", "2024-02-09T00:00:00Z",
                                               "2024-02-11T00:00:00Z"}},
    // day of month and day of week: either one when both are restricted
    {"0 0 0 13 * FRI", "2024-01-01T00:00:00Z", {"2024-01-05T00:00:00Z", "2024-01-12T00:00:00Z", "2024-01-13T00:00:00Z",
                                                "2024-01-19T00:00:00Z"}},
    {"0 0 0 */10 * 1", "2024-02-01T00:00:00Z", {"2024-02-05T00:00:00Z", "2024-02-11T00:00:00Z", "2024-02-12T00:00:00Z"}},
    {"0 0 0 30 2 1", "2024-01-31T00:00:00Z", {"2024-02-05T00:00:00Z", "2024-02-12T00:00:00Z"}},
    // shorthands
    {"@yearly", "2024-05-01T00:00:00Z", {"2025-01-01T00:00:00Z"}},
    {"@monthly", "2024-01-31T00:00:00Z", {"2024-02-01T00:00:00Z"}},
    {"@weekly", "2024-01-31T00:00:00Z", {"2024-02-04T00:00:00Z"}},
    {"@daily", "2024-01-31T00:00:00Z", {"2024-02-01T00:00:00Z"}},
    {"@hourly", "2024-01-31T00:00:00Z", {"2024-01-31T01:00:00Z"}},
    {"  @hourly\t", "2024-01-31T00:00:00Z", {"2024-01-31T01:00:00Z"}},
    // the year field
    {"0 0 0 1 1 * 2030", "2024-05-01T00:00:00Z", {"2030-01-01T00:00:00Z", "none"}},
    {"0 0 0 1 1 * 2025,2027-2028", "2025-06-01T00:00:00Z", {"2027-01-01T00:00:00Z", "2028-01-01T00:00:00Z", "none"}},
    {"0 0 0 1 1 * */50", "1960-01-01T00:00:00Z", {"1970-01-01T00:00:00Z", "2020-01-01T00:00:00Z", "2070-01-01T00:00:00Z",
                                                   "none"}},
    {"0 0 0 1 1 * *", "2024-05-01T00:00:00Z", {"2025-01-01T00:00:00Z"}},
    // never again, or never at all: the search ends
    {"0 0 0 1 1 * 2020", "2024-05-01T00:00:00Z", {"none"}},
    {"0 0 0 30 2 *", "2024-01-01T00:00:00Z", {"none"}},
    {"0 0 0 31 4,6,9,11 *", "2024-01-01T00:00:00Z", {"none"}},
    {"0 0 0 30,31 2 * 2024-2099", "2024-01-01T00:00:00Z", {"none"}},
    {"* * * * * *", "9999-12-31T23:59:58Z", {"9999-12-31T23:59:59Z", "none"}},
    // dates before 1970 work too
    {"0 0 0 1 * *", "1969-12-15T00:00:00Z", {"1970-01-01T00:00:00Z"}},
};

TEST(Schedule, NextOccurrences) {
  for (const NextCase& c : kNextCases) {
    SCOPED_TRACE(std::string(c.expression) + " from " + c.start);
    auto schedule = Schedule::parse(c.expression);
    ASSERT_TRUE(schedule) << schedule.error().full();
    std::optional<std::chrono::sys_seconds> at;
    auto cursor = utc(c.start);
    for (const std::string& want : c.expected) {
      at = schedule->next_after(cursor);
      if (want == "none") {
        EXPECT_FALSE(at) << "got " << text(*at);
        break;
      }
      ASSERT_TRUE(at) << "wanted " << want;
      EXPECT_EQ(text(*at), want);
      cursor = *at;
    }
  }
}

TEST(Schedule, FirstAtOrAfterIncludesTheStart) {
  auto schedule = Schedule::parse("0 * * * * *");
  ASSERT_TRUE(schedule);
  const auto start = std::chrono::floor<std::chrono::seconds>(utc("2024-01-31T12:34:00Z"));
  EXPECT_EQ(schedule->first_at_or_after(start), start);
  EXPECT_EQ(text(*schedule->next_after(start)), "2024-01-31T12:35:00Z");
}

TEST(Schedule, KeepsItsSource) {
  auto schedule = Schedule::parse(" 0 0 * * * * ");
  ASSERT_TRUE(schedule);
  EXPECT_EQ(schedule->source(), " 0 0 * * * * ");
}

}  // namespace
