// Finding occurrences of a parsed Schedule.
#include "cron/schedule.hpp"

#include <algorithm>

namespace cron {
namespace {

using namespace std::chrono;

// Weekdays, month lengths and leap years repeat every 400 Gregorian years, so a
// day pattern that finds no day within 401 years never finds one.
constexpr int kCycleYears = 401;
constexpr int kLastSearchYear = 9999;

template <std::size_t N>
std::optional<int> next_set(const std::bitset<N>& bits, int from) {
  for (std::size_t i = static_cast<std::size_t>(from); i < N; ++i) {
    if (bits.test(i)) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace

bool Schedule::day_matches(year_month_day date) const {
  const bool dom = days_of_month_.test(static_cast<unsigned>(date.day()));
  const bool dow = days_of_week_.test(weekday{sys_days{date}}.c_encoding());
  if (day_of_month_star_) return dow;
  if (day_of_week_star_) return dom;
  return dom || dow;
}

std::optional<sys_seconds> Schedule::first_at_or_after(sys_seconds t) const {
  // Keep the calendar arithmetic far from overflow at absurd inputs.
  constexpr sys_seconds kSearchStart{sys_days{year{1} / January / 1}};
  constexpr sys_seconds kSearchEnd{sys_days{year{kLastSearchYear + 1} / January / 1}};
  if (t >= kSearchEnd) return std::nullopt;
  t = std::max(t, kSearchStart);

  sys_days day = floor<days>(t);
  const auto time_of_day = t - day;
  int hour = static_cast<int>(duration_cast<hours>(time_of_day).count());
  int minute = static_cast<int>(duration_cast<minutes>(time_of_day).count() % 60);
  int second = static_cast<int>(time_of_day.count() % 60);

  const int start_year = static_cast<int>(year_month_day{day}.year());
  int last_year = std::min(kLastSearchYear, start_year + kCycleYears);
  if (year_restricted_) {
    int highest = kMinYear - 1;
    for (int y = kMinYear; y <= kMaxYear; ++y) {
      if (years_.test(static_cast<std::size_t>(y - kMinYear))) highest = y;
    }
    last_year = std::min(last_year, highest);
  }

  const auto next_day = [&] {
    day += days{1};
    hour = minute = second = 0;
  };

  while (true) {
    const year_month_day date{day};
    const int y = static_cast<int>(date.year());
    if (y > last_year) return std::nullopt;

    if (year_restricted_ && (y < kMinYear || !years_.test(static_cast<std::size_t>(y - kMinYear)))) {
      int next_year = std::max(y + 1, kMinYear);
      while (next_year <= kMaxYear && !years_.test(static_cast<std::size_t>(next_year - kMinYear))) ++next_year;
      if (next_year > last_year) return std::nullopt;
      day = sys_days{year{next_year} / January / 1};
      hour = minute = second = 0;
      continue;
    }
    if (!months_.test(static_cast<unsigned>(date.month()))) {
      day = sys_days{(date.year() / date.month() + months{1}) / 1};
      hour = minute = second = 0;
      continue;
    }
    if (!day_matches(date)) {
      next_day();
      continue;
    }
    const auto h = next_set(hours_, hour);
    if (!h) {
      next_day();
      continue;
    }
    if (*h != hour) {
      hour = *h;
      minute = second = 0;
    }
    const auto m = next_set(minutes_, minute);
    if (!m) {
      minute = second = 0;
      if (++hour == 24) next_day();
      continue;
    }
    if (*m != minute) {
      minute = *m;
      second = 0;
    }
    const auto s = next_set(seconds_, second);
    if (!s) {
      second = 0;
      if (++minute == 60) {
        minute = 0;
        if (++hour == 24) next_day();
      }
      continue;
    }
    return day + hours{hour} + minutes{minute} + seconds{*s};
  }
}

}  // namespace cron
