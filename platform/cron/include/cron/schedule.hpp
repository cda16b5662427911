#pragma once
// Cron schedules with a seconds field, evaluated in UTC.
//
// Dialect (fields separated by runs of white space):
//
//   second minute hour day-of-month month day-of-week [year]
//   0-59   0-59   0-23 1-31         1-12  0-7         1970-2099
//
// - `*`, single values, ranges `a-b`, steps `*/n`, `a-b/n` and `a/n` (from a to
//   the field's end), and comma-separated lists of those.
// - Months JAN-DEC and week days SUN-SAT by their three-letter names in any
//   letter case, also inside ranges and lists; 0 and 7 both mean Sunday.
// - Shorthands @yearly, @monthly, @weekly, @daily and @hourly, alone.
// - Day of month and day of week: when both are restricted (neither is written
//   as a plain `*`) a day matches when either field matches; otherwise the
//   restricted one decides.
// - A missing year field, or `*`, leaves the year unrestricted.
//
// An expression that parses may still never occur (30 February, a past year):
// its next occurrence is simply none, and finding that out is bounded.
#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace cron {

inline constexpr int kMinYear = 1970;
inline constexpr int kMaxYear = 2099;

class Schedule {
 public:
  // Parses `expression`; the error text names the field and what is wrong with it.
  [[nodiscard]] static crv::Result<Schedule> parse(std::string_view expression);

  // The first occurrence strictly after `t`, or none when the schedule has no
  // further occurrence (up to the end of year 9999).
  template <class Duration>
  std::optional<std::chrono::sys_seconds> next_after(std::chrono::sys_time<Duration> t) const {
    return first_at_or_after(std::chrono::floor<std::chrono::seconds>(t) + std::chrono::seconds{1});
  }

  // The first occurrence at `t` or later.
  std::optional<std::chrono::sys_seconds> first_at_or_after(std::chrono::sys_seconds t) const;

  // The expression this schedule was parsed from, as given.
  const std::string& source() const { return source_; }

 private:
  Schedule() = default;

  bool day_matches(std::chrono::year_month_day date) const;

  std::string source_;
  std::bitset<60> seconds_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_of_month_;  // bit 0 unused
  std::bitset<13> months_;         // bit 0 unused
  std::bitset<7> days_of_week_;    // 0 = Sunday
  std::bitset<kMaxYear - kMinYear + 1> years_;
  bool day_of_month_star_ = true;
  bool day_of_week_star_ = true;
  bool year_restricted_ = false;
};

}  // namespace cron
