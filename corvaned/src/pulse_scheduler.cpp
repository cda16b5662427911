// The pulse scheduler's decisions: switch, interval, the trigger list, which
// triggers fire, and the shape of the requests. The waiting and the requests
// themselves are in pulse_scheduler_run.cpp.
#include "corvaned/pulse_scheduler.hpp"

#include <cstdlib>
#include <cstdio>

#include "cron/whitespace.hpp"

namespace corvaned::pulse_scheduler {
namespace {

// Strict check: the lead byte gives the length and the top bits, each continuation byte adds six
// more, and the finished code point is then range-checked. E2 82 AC builds 0x2, 0x82, 0x20AC and
// passes, while C0 80 spells 0 in two bytes and is refused. Empty text passes.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Has to come before the loop, which reads up to text[i + len - 1]; a sequence cut off by the
    // end of the text is invalid.
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // overlong forms, surrogates and values beyond U+10FFFF
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Text that isn't UTF-8 counts as unset, so the switch and the interval fall back to their
// defaults. The view points into the process environment and must be used before that variable is
// changed.
std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// How a JSON value is named in a decoding error.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // The replace handler puts U+FFFD in place of bad bytes, where the default one would throw
      // while an error message is being built.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "value";
}

// The caller's prefix brings its own separator, as in "triggers[2].enabled: "; the document root
// passes an empty one.
tl::unexpected<crv::Error> invalid_type(const std::string& where, const nlohmann::json& value, const char* expected) {
  return crv::fail(where + "invalid type: " + describe(value) + ", expected " + expected);
}

// Stops at the first problem and names the item by its index. All six keys are looked for before
// any field's type is checked, so a missing body is reported even when trigger_type is a number.
// Unknown keys are ignored.
crv::Result<PulseTrigger> read_trigger(const nlohmann::json& item, std::size_t index) {
  const std::string at = "triggers[" + std::to_string(index) + "]";
  if (!item.is_object()) return invalid_type(at + ": ", item, "struct PulseTrigger");
  // Keys in the record's order, so the first missing one is reported.
  static constexpr const char* kKeys[] = {"trigger_type", "trigger_kind", "trigger_id", "enabled", "expressions", "body"};
  for (const char* key : kKeys) {
    if (!item.contains(key)) return crv::fail(at + ": missing field `" + key + "` in struct PulseTrigger");
  }
  PulseTrigger t;
  // at() cannot throw for these keys, because the loop above has already found them.
  const auto text = [&](const char* key, std::string& out) -> crv::Status {
    const auto& v = item.at(key);
    if (!v.is_string()) return invalid_type(at + "." + key + ": ", v, "a string");
    out = v.get<std::string>();
    return {};
  };
  if (auto ok = text("trigger_type", t.trigger_type); !ok) return tl::unexpected(ok.error());
  if (auto ok = text("trigger_kind", t.trigger_kind); !ok) return tl::unexpected(ok.error());
  if (auto ok = text("trigger_id", t.trigger_id); !ok) return tl::unexpected(ok.error());
  const auto& enabled = item.at("enabled");
  if (!enabled.is_boolean()) return invalid_type(at + ".enabled: ", enabled, "a boolean");
  t.enabled = enabled.get<bool>();
  const auto& expressions = item.at("expressions");
  if (!expressions.is_array()) return invalid_type(at + ".expressions: ", expressions, "a sequence");
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    const auto& e = expressions[i];
    if (!e.is_string()) return invalid_type(at + ".expressions[" + std::to_string(i) + "]: ", e, "a string");
    t.expressions.push_back(e.get<std::string>());
  }
  // Kept as raw JSON of whatever type, null included; cron_expression looks into it later and
  // treats a wrong shape as a missing expression.
  t.body = item.at("body");
  return t;
}

// Null means there is no phrase to show, and status_error then prints the number alone.
const char* reason_phrase(unsigned status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

}  // namespace

// --- switch and interval ----------------------------------------------------

bool disabled_by(std::optional<std::string_view> value) {
  // Unset leaves the scheduler on, and so does anything but the three words below: " OFF "
  // disables it, an empty value or "no" doesn't.
  if (!value) return false;
  const std::string v = ascii_lower(cron::trim_white_space(*value));
  return v == "0" || v == "off" || v == "false";
}

// Anything that isn't a positive whole number gives the default: "+30" is 30 seconds, while "-5",
// "1.5", "++30" and "0" are all the default. Too large a number is capped instead, as long as it
// fits 64 bits.
std::chrono::seconds interval_from(std::optional<std::string_view> value) {
  if (!value) return kDefaultPollInterval;
  std::string_view v = cron::trim_white_space(*value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kDefaultPollInterval;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return kDefaultPollInterval;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161 a next digit of 5 just reaches UINT64_MAX, while for 6 the limit drops
    // to 1844674407370955160 and the value is refused.
    if (n > (UINT64_MAX - digit) / 10) return kDefaultPollInterval;  // beyond 64 bits
    n = n * 10 + digit;
  }
  if (n == 0) return kDefaultPollInterval;
  // Compared while still unsigned, so the signed cast below only sees values up to
  // kMaxPollInterval.
  if (n > static_cast<std::uint64_t>(kMaxPollInterval.count())) return kMaxPollInterval;
  return std::chrono::seconds{static_cast<std::int64_t>(n)};
}

bool scheduler_disabled() { return disabled_by(env_text("CORVANED_PULSE_SCHEDULER")); }
std::chrono::seconds poll_interval() { return interval_from(env_text("CORVANED_PULSE_POLL_SECS")); }

Settings Settings::from_env() { return Settings{scheduler_disabled(), poll_interval(), {}}; }

// --- the trigger list ---------------------------------------------------------

crv::Result<std::vector<PulseTrigger>> read_trigger_list(std::string_view document) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(document);
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    // The library puts a bracketed exception tag in front of its message; cutting through the
    // first "] " leaves the position and the reason.
    if (const auto pos = what.find("] "); pos != std::string::npos) what.erase(0, pos + 2);
    return crv::fail("invalid JSON: " + what);
  }
  if (!doc.is_object()) return invalid_type("", doc, "struct TriggerListResponse");
  if (!doc.contains("triggers")) return crv::fail("missing field `triggers` in struct TriggerListResponse");
  const auto& list = doc.at("triggers");
  if (!list.is_array()) return invalid_type("triggers: ", list, "a sequence of struct PulseTrigger");
  std::vector<PulseTrigger> triggers;
  triggers.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto t = read_trigger(list[i], i);
    // One bad trigger fails the whole list, so tick plans nothing from it and the last-seen table
    // stays as it was.
    if (!t) return tl::unexpected(t.error());
    triggers.push_back(std::move(*t));
  }
  return triggers;
}

// The comparisons are exact, case included. The expressions list only has to be non-empty; the
// schedule itself is read from the body by cron_expression.
bool eligible(const PulseTrigger& t) {
  return t.trigger_type == "CronTrigger" && t.trigger_kind == "cron" && t.enabled && !t.expressions.empty();
}

// Follows petiole, hasCronExpression and value down through the body by pointer, without copying.
// A missing key, a non-object on the way, a non-string at the end or a blank string all give
// nullopt, which plan_poll logs as a missing expression.
std::optional<std::string> cron_expression(const PulseTrigger& t) {
  const nlohmann::json* node = &t.body;
  for (const char* key : {"petiole", "hasCronExpression", "value"}) {
    if (!node->is_object()) return std::nullopt;
    const auto it = node->find(key);
    if (it == node->end()) return std::nullopt;
    node = &*it;
  }
  if (!node->is_string()) return std::nullopt;
  const std::string_view trimmed = cron::trim_white_space(node->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

crv::Result<cron::Schedule> parse_schedule(std::string_view expression) {
  if (cron::split_white_space(expression).size() == 5) return cron::Schedule::parse("0 " + std::string(expression));
  return cron::Schedule::parse(cron::trim_white_space(expression));
}

// --- one poll's decisions -----------------------------------------------------

namespace {
void add_log(std::vector<Step>& steps, logging::Level level, const char* message, std::vector<logging::Field> fields) {
  auto& event = std::get<LogEvent>(steps.emplace_back(std::in_place_type<LogEvent>));
  event.level = level;
  event.message = message;
  event.fields = std::move(fields);
}
}  // namespace

// Sends nothing itself: it returns log events and fires in list order and moves the table on
// before tick carries them out. A fire that later fails or is cut off by shutdown is therefore not
// planned again for the same due time.
std::vector<Step> plan_poll(const std::vector<PulseTrigger>& triggers, Clock::time_point now, LastSeen& table) {
  std::vector<Step> steps;
  for (const PulseTrigger& t : triggers) {
    // Skipped without a log line and without touching the table, so a time recorded earlier stays.
    if (!eligible(t)) continue;
    const auto expression = cron_expression(t);
    if (!expression) {
      add_log(steps, logging::Level::Debug, "cron trigger missing hasCronExpression", {{"trigger_id", t.trigger_id}});
      table.try_emplace(t.trigger_id, now);  // an earlier sighting keeps its time
      continue;
    }
    auto schedule = parse_schedule(*expression);
    if (!schedule) {
      add_log(steps, logging::Level::Warn, "invalid CronTrigger expression",
              {{"trigger_id", t.trigger_id}, {"expression", *expression}, {"error", schedule.error().full()}});
      // Unlike the missing-expression case, this overwrites the earlier time, so once the
      // expression is corrected only times after the last bad poll count.
      table[t.trigger_id] = now;
      continue;
    }
    const auto [entry, first_sighting] = table.try_emplace(t.trigger_id, now);
    (void)first_sighting;  // a first sighting uses now, so nothing can fall due
    // Looks for the first due time after the last sighting, so several missed times make one fire.
    // With a schedule for each minute, last seen 12:00:30 and now 12:03:10, next is 12:01:00 and
    // one Fire is added; 12:02 and 12:03 are dropped.
    const auto next = schedule->next_after(entry->second);
    if (next && *next <= now) steps.emplace_back(std::in_place_type<Fire>, Fire{t.trigger_id});
    // Must follow next_after, which needs the old time. A second item with the same id in this
    // list then starts from now.
    entry->second = now;
  }
  return steps;
}

// --- requests -----------------------------------------------------------------

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Without the unsigned cast, a byte above 0x7F could be negative and index kHex out of range.
    const auto c = static_cast<unsigned char>(ch);
    // The dot is left out of the kept set, so "a/b.c" becomes "a%2Fb%2Ec" and the id stays a
    // single path segment.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string fire_path(std::string_view trigger_id) {
  return "/api/pulse/triggers/CronTrigger/" + encode_path_segment(trigger_id) + "/test";
}

std::string rfc3339(Clock::time_point when) {
  using namespace std::chrono;
  // Rounds down rather than towards zero, so the time of day below cannot be negative before 1970:
  // one microsecond before the epoch prints as 1969-12-31T23:59:59.999999Z.
  const auto micros = floor<microseconds>(when);
  const auto day = floor<days>(micros);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{micros - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%06ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(tod.hours().count()), static_cast<long>(tod.minutes().count()),
                static_cast<long>(tod.seconds().count()), static_cast<long>(tod.subseconds().count()));
  return buf;
}

std::string fire_body(std::string_view trigger_id, Clock::time_point fired_at) {
  // The ordered type writes keys in the order they are set here, where plain json would sort them.
  nlohmann::ordered_json body;
  body["source"] = "cron";
  body["persist"] = true;
  body["timeout"] = 120;
  body["input"]["fired_at"] = rfc3339(fired_at);
  body["input"]["trigger_id"] = std::string(trigger_id);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Statuses below 400 pass, redirects included, as do any from 600 up.
bool is_error_status(unsigned status) { return status >= 400 && status <= 599; }

// Expects a status that is_error_status accepts, as it only tells below 500 from the rest. 503
// gives "server error (503 Service Unavailable)" and 418, which has no phrase, "client error
// (418)".
std::string status_error(unsigned status, std::string_view url) {
  std::string code = std::to_string(status);
  if (const char* reason = reason_phrase(status)) code += std::string(" ") + reason;
  return std::string("HTTP status ") + (status < 500 ? "client" : "server") + " error (" + code + ") for url (" +
         std::string(url) + ")";
}

// --- the timer ------------------------------------------------------------------

std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point deadline,
                                                std::chrono::steady_clock::duration period,
                                                std::chrono::steady_clock::time_point now) {
  if (now < deadline) return deadline + period;
  const auto late = now - deadline;
  // Keeps deadlines on the original grid and lands strictly after now, skipping missed ticks
  // instead of bunching them. With deadline 0, period 60 and now 130, late / period is 2 and the
  // result is 180. The period must be positive; run_with clamps it to at least one second.
  return deadline + period * (late / period + 1);
}

}  // namespace corvaned::pulse_scheduler
