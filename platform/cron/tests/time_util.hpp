/*
 * Reads time text into microsecond time points and writes whole-second ones back as text, so tests
 * can compare times as strings. A fraction survives only the reading direction. Text that does not
 * match the date and time pattern throws.
 */
#pragma once
// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z" <-> UTC time points, for test tables.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace cron::test {

inline std::chrono::sys_time<std::chrono::microseconds> utc(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int consumed = 0;
  // %n stores the offset just past the seconds and is not counted in the result, hence six.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6) {
    throw std::invalid_argument("bad time text " + text);
  }
  long micros = 0;
  if (text[static_cast<std::size_t>(consumed)] == '.') {
    std::string frac = text.substr(static_cast<std::size_t>(consumed) + 1, 6);
    // Keeps leading digits, at most six, then pads to microseconds: ".5Z" gives "5", then
    // "500000".
    frac.resize(frac.find_first_not_of("0123456789") == std::string::npos ? frac.size()
                                                                           : frac.find_first_not_of("0123456789"));
    while (frac.size() < 6) frac += '0';
    micros = std::stol(frac);
  }
  using namespace std::chrono;
  const sys_days day{year{y} / month{static_cast<unsigned>(mo)} / d};
  return day + hours{h} + minutes{mi} + seconds{s} + microseconds{micros};
}

inline std::string text(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  // Rounding down keeps the time of day non-negative before 1970.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(tod.hours().count()), static_cast<long>(tod.minutes().count()),
                static_cast<long>(tod.seconds().count()));
  return buf;
}

}  // namespace cron::test
