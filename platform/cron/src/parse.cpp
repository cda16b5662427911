// Turning expression text into a Schedule.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "cron/schedule.hpp"
#include "cron/whitespace.hpp"

namespace cron {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames{"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDayNames{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct FieldSpec {
  const char* name;
  int min;
  int max;
  const std::string_view* names = nullptr;  // names[i] stands for min + i
  std::size_t name_count = 0;
};

constexpr FieldSpec kSecond{"second", 0, 59};
constexpr FieldSpec kMinute{"minute", 0, 59};
constexpr FieldSpec kHour{"hour", 0, 23};
constexpr FieldSpec kDayOfMonth{"day-of-month", 1, 31};
constexpr FieldSpec kMonth{"month", 1, 12, kMonthNames.data(), kMonthNames.size()};
// 7 is Sunday as well as 0; folded onto 0 after parsing.
constexpr FieldSpec kDayOfWeek{"day-of-week", 0, 7, kDayNames.data(), kDayNames.size()};
constexpr FieldSpec kYear{"year", kMinYear, kMaxYear};

struct Shorthand {
  std::string_view name;
  std::string_view expansion;
};
constexpr std::array<Shorthand, 5> kShorthands{{
    {"@yearly", "0 0 0 1 1 *"},
    {"@monthly", "0 0 0 1 * *"},
    {"@weekly", "0 0 0 * * 0"},
    {"@daily", "0 0 0 * * *"},
    {"@hourly", "0 0 * * * *"},
}};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads a decimal number without overflowing: anything above `limit` comes out as limit + 1.
long read_number(std::string_view digits, long limit) {
  long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > limit) return limit + 1;
  }
  return value;
}

class FieldParser {
 public:
  FieldParser(const FieldSpec& spec, std::string_view text)
      : spec_(spec), text_(text), bits_(static_cast<std::size_t>(spec.max - spec.min + 1), false) {}

  crv::Result<std::vector<bool>> run() {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text_.find(',', start);
      const std::string_view item =
          text_.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (auto ok = item_(item); !ok) return tl::unexpected(ok.error());
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return bits_;
  }

 private:
  tl::unexpected<crv::Error> fail(const std::string& problem) const {
    return crv::fail("invalid " + std::string(spec_.name) + " field \"" + std::string(text_) + "\": " + problem);
  }

  crv::Result<int> value(std::string_view token) const {
    if (token.empty()) return fail("a value is missing");
    if (all_digits(token)) {
      const long v = read_number(token, spec_.max);
      if (v < spec_.min || v > spec_.max) {
        return fail(std::string(token) + " is out of range " + std::to_string(spec_.min) + "-" +
                    std::to_string(spec_.max));
      }
      return static_cast<int>(v);
    }
    if (spec_.names && token.size() == 3) {
      for (std::size_t i = 0; i < spec_.name_count; ++i) {
        const std::string_view name = spec_.names[i];
        if (lower(token[0]) == name[0] && lower(token[1]) == name[1] && lower(token[2]) == name[2]) {
          return spec_.min + static_cast<int>(i);
        }
      }
    }
    if (spec_.names) return fail("\"" + std::string(token) + "\" is neither a number nor a known name");
    return fail("\"" + std::string(token) + "\" is not a number");
  }

  crv::Status item_(std::string_view item) {
    if (item.empty()) return fail("empty list element");
    std::string_view base = item;
    int step = 1;
    bool has_step = false;
    if (const std::size_t slash = item.find('/'); slash != std::string_view::npos) {
      base = item.substr(0, slash);
      const std::string_view step_text = item.substr(slash + 1);
      if (step_text.find('/') != std::string_view::npos) return fail("more than one step in \"" + std::string(item) + "\"");
      if (!all_digits(step_text)) return fail("step \"" + std::string(step_text) + "\" is not a number");
      const long s = read_number(step_text, 1'000'000);
      if (s == 0) return fail("step must be at least 1");
      step = static_cast<int>(s);
      has_step = true;
    }
    int lo = 0;
    int hi = 0;
    if (base == "*") {
      lo = spec_.min;
      hi = spec_.max;
    } else if (const std::size_t dash = base.find('-'); dash != std::string_view::npos) {
      const std::string_view lo_text = base.substr(0, dash);
      const std::string_view hi_text = base.substr(dash + 1);
      if (hi_text.find('-') != std::string_view::npos) return fail("malformed range \"" + std::string(base) + "\"");
      auto a = value(lo_text);
      if (!a) return tl::unexpected(a.error());
      auto b = value(hi_text);
      if (!b) return tl::unexpected(b.error());
      if (*a > *b) return fail("range \"" + std::string(base) + "\" runs backwards");
      lo = *a;
      hi = *b;
    } else {
      auto v = value(base);
      if (!v) return tl::unexpected(v.error());
      lo = *v;
      hi = has_step ? spec_.max : *v;
    }
    for (long v = lo; v <= hi; v += step) bits_[static_cast<std::size_t>(v - spec_.min)] = true;
    return {};
  }

  const FieldSpec& spec_;
  std::string_view text_;
  std::vector<bool> bits_;
};

template <std::size_t N>
crv::Status parse_into(const FieldSpec& spec, std::string_view text, std::bitset<N>& out, int offset) {
  auto bits = FieldParser(spec, text).run();
  if (!bits) return tl::unexpected(bits.error());
  for (std::size_t i = 0; i < bits->size(); ++i) {
    if ((*bits)[i]) out.set(static_cast<std::size_t>(static_cast<int>(i) + spec.min - offset));
  }
  return {};
}

}  // namespace

crv::Result<Schedule> Schedule::parse(std::string_view expression) {
  std::vector<std::string_view> fields = split_white_space(expression);
  if (fields.empty()) return crv::fail("empty cron expression");

  if (fields.size() == 1 && fields[0].front() == '@') {
    for (const Shorthand& s : kShorthands) {
      if (fields[0] == s.name) {
        auto schedule = parse(s.expansion);
        if (schedule) schedule->source_ = std::string(expression);
        return schedule;
      }
    }
    return crv::fail("unknown cron shorthand \"" + std::string(fields[0]) +
                     "\" (known: @yearly, @monthly, @weekly, @daily, @hourly)");
  }
  if (fields.size() != 6 && fields.size() != 7) {
    return crv::fail("cron expression has " + std::to_string(fields.size()) +
                     " fields, expected 6 or 7 (second minute hour day-of-month month day-of-week [year])");
  }

  Schedule s;
  s.source_ = std::string(expression);
  if (auto ok = parse_into(kSecond, fields[0], s.seconds_, 0); !ok) return tl::unexpected(ok.error());
  if (auto ok = parse_into(kMinute, fields[1], s.minutes_, 0); !ok) return tl::unexpected(ok.error());
  if (auto ok = parse_into(kHour, fields[2], s.hours_, 0); !ok) return tl::unexpected(ok.error());
  if (auto ok = parse_into(kDayOfMonth, fields[3], s.days_of_month_, 0); !ok) return tl::unexpected(ok.error());
  if (auto ok = parse_into(kMonth, fields[4], s.months_, 0); !ok) return tl::unexpected(ok.error());
  std::bitset<8> week{};
  if (auto ok = parse_into(kDayOfWeek, fields[5], week, 0); !ok) return tl::unexpected(ok.error());
  if (week.test(7)) week.set(0);
  for (std::size_t d = 0; d < 7; ++d) s.days_of_week_.set(d, week.test(d));
  s.day_of_month_star_ = fields[3] == "*";
  s.day_of_week_star_ = fields[5] == "*";
  if (fields.size() == 7 && fields[6] != "*") {
    if (auto ok = parse_into(kYear, fields[6], s.years_, kMinYear); !ok) return tl::unexpected(ok.error());
    s.year_restricted_ = true;
  }
  return s;
}

}  // namespace cron
