/*
 * Turns log events into single lines, JSON or coloured text, and writes them to one file
 * descriptor. init_logging publishes a Subscriber, holding the settings and the descriptor,
 * through an atomic pointer; until then event finds null and does nothing. An event first passes
 * the filter, is then formatted outside any lock and goes out under the subscriber's mutex. The
 * settings are read without that mutex, so they must not change once installed. The filter is
 * built from comma-separated directives, of which the longest matching target prefix decides.
 */
#include "corvaned/logging.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/debug_text.hpp"
#include "text.hpp"

namespace corvaned::logging {
namespace {

// Must stay below the number of each Level, so that the `<=` in Filter::enabled fails for all of
// them when a directive says "off".
constexpr int kOff = -1;

// Ignores ASCII case. "off" is a successful result holding kOff, so callers test the optional and
// not its number; an unknown name gives nullopt.
std::optional<int> parse_level(std::string_view name) {
  std::string lower = text::ascii_lower(name);
  if (lower == "off") return kOff;
  if (lower == "error") return static_cast<int>(Level::Error);
  if (lower == "warn") return static_cast<int>(Level::Warn);
  if (lower == "info") return static_cast<int>(Level::Info);
  if (lower == "debug") return static_cast<int>(Level::Debug);
  if (lower == "trace") return static_cast<int>(Level::Trace);
  return std::nullopt;
}

// Refuses an empty name, so "=debug" makes Filter::parse fail instead of quietly setting the
// default level.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached for a value outside the enumerators above. format_text_line builds a std::string from
  // the result, so it must not be null.
  return "INFO";
}

const char* level_color(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

// DebugText passes through debug_quote and ends up as a JSON string; the other alternatives keep
// their own JSON type, so numbers and booleans stay unquoted.
nlohmann::ordered_json to_json(const Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DebugText>) {
          return debug_quote(v.text);
        } else {
          return v;
        }
      },
      value);
}

std::string to_text(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DebugText>) {
          return debug_quote(v.text);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          // The JSON writer prints 0.5 as 0.5, where std::to_string would give 0.500000.
          return nlohmann::json(v).dump();
        } else {
          return std::to_string(v);
        }
      },
      value);
}

nlohmann::ordered_json span_json(const Span& span) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& field : span.fields) out[field.name] = to_json(field.value);
  // Set after the fields, so a field that is itself called "name" cannot hide the span's name.
  out["name"] = span.name;
  return out;
}

struct Subscriber {
  Settings settings;
  int fd;
  // Guards the writing to fd, not the settings: it keeps lines from several threads from mixing
  // when one line takes more than one write.
  std::mutex write_mutex;
};

// The one process-wide subscriber, installed once and never replaced.
std::atomic<Subscriber*> g_subscriber{nullptr};

void write_all(int fd, const std::string& line) {
  const char* data = line.data();
  std::size_t left = line.size();
  // write may accept part of the data: if 60 of 100 bytes go out, the next round sends the
  // remaining 40 from offset 60.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a broken log stream
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

// Splits at commas and trims each item. "info, corvaned::proxy=debug" gives an Info directive with
// an empty target and a Debug one for corvaned::proxy. One bad item rejects the whole string, as
// does a string with no items at all.
std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  std::size_t pos = 0;
  // `<=` lets the last item end the loop: its comma is taken as size(), which moves pos to size()
  // + 1. After a trailing comma pos equals size(), and the empty item is skipped.
  while (pos <= directives.size()) {
    std::size_t comma = directives.find(',', pos);
    if (comma == std::string_view::npos) comma = directives.size();
    std::string_view item = text::trim(directives.substr(pos, comma - pos));
    pos = comma + 1;
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare word is tried as a level first, so a target called "debug" needs the form
      // "debug=trace". Any other valid bare word enables that target up to Trace.
      if (auto level = parse_level(item)) {
        filter.directives_.push_back({"", *level});
      } else if (valid_target(item)) {
        filter.directives_.push_back({std::string(item), static_cast<int>(Level::Trace)});
      } else {
        return std::nullopt;
      }
    } else {
      std::string_view target = text::trim(item.substr(0, eq));
      auto level = parse_level(text::trim(item.substr(eq + 1)));
      if (!level || !valid_target(target)) return std::nullopt;
      filter.directives_.push_back({std::string(target), *level});
    }
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

Filter Filter::fallback() {
  Filter filter;
  // The empty target is a prefix of every target, so this one directive covers them all.
  filter.directives_.push_back({"", static_cast<int>(Level::Info)});
  return filter;
}

// Matches by plain text prefix, not by "::" segments: "corv" also covers "corvaned". With
// "warn,corvaned=debug", the target "corvaned::proxy" matches both directives, and the 8-character
// one beats the empty one. Relies on more verbose levels having larger numbers.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    // later directives for the same target override earlier ones
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // Without a directive for everything, targets that no directive names stay silent.
  if (!best) return false;
  return static_cast<int>(level) <= best->max_level;
}

// A variable that is unset or not valid UTF-8 leaves the default in place, and so does a
// CORVANED_LOG that does not parse, so bad settings never stop the start.
Settings Settings::from_env() {
  Settings settings;
  if (const char* env = std::getenv("CORVANE_ENV"); env && text::is_valid_utf8(env)) {
    settings.json = text::ascii_lower(text::trim(env)) == "production";
  }
  const char* no_color = std::getenv("NO_COLOR");
  // NO_COLOR counts when set to any non-empty value, even "0"; set but empty, it leaves colour on.
  settings.color = !(no_color && *no_color);
  if (const char* directives = std::getenv("CORVANED_LOG"); directives && text::is_valid_utf8(directives)) {
    if (auto filter = Filter::parse(directives)) settings.filter = std::move(*filter);
  }
  return settings;
}

std::string format_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(micros / 1000000);
  auto frac = micros % 1000000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 microsecond gives 0 s
  // and -1, corrected to -1 s and 999999, which prints as 1969-12-31T23:59:59.999999Z.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::tm tm{};
  // Fills the caller's own tm, where gmtime would share a static one between threads that format
  // at the same time.
  gmtime_r(&secs, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(frac));
  return buffer;
}

std::string format_json_line(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                             const std::vector<Field>& fields, const std::vector<Span>* spans) {
  // The ordered type keeps insertion order, so the assignments below also fix the order of the
  // keys in the output.
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["timestamp"] = format_timestamp(when);
  line["level"] = level_name(level);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["message"] = std::string(message);
  for (const auto& field : fields) body[field.name] = to_json(field.value);
  line["fields"] = std::move(body);
  if (spans && !spans->empty()) {
    // The last span is taken as the current one; it appears here and again at the end of "spans".
    line["span"] = span_json(spans->back());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& span : *spans) list.push_back(span_json(span));
    line["spans"] = std::move(list);
  }
  // Indent -1 keeps the record on one line. The replace handler substitutes invalid UTF-8, where
  // the default handler would throw out of a logging call.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string format_text_line(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                             const std::vector<Field>& fields, const std::vector<Span>* spans, bool color) {
  // Without colour these are empty strings, so the appends below need no branches.
  const char* dim = color ? "\x1b[2m" : "";
  const char* bold = color ? "\x1b[1m" : "";
  const char* italic = color ? "\x1b[3m" : "";
  const char* reset = color ? "\x1b[0m" : "";
  std::string out;
  out += dim;
  out += format_timestamp(when);
  out += reset;
  out += ' ';
  std::string name = level_name(level);
  // Pads on the left to five characters, so "INFO" becomes " INFO" and lines up with "ERROR".
  if (name.size() < 5) name.insert(0, 5 - name.size(), ' ');
  if (color) out += level_color(level);
  out += name;
  out += reset;
  out += ' ';
  if (spans) {
    for (const auto& span : *spans) {
      out += bold;
      out += span.name;
      if (!span.fields.empty()) {
        out += '{';
        out += reset;
        for (std::size_t i = 0; i < span.fields.size(); ++i) {
          if (i) out += ' ';
          out += span.fields[i].name + "=" + to_text(span.fields[i].value);
        }
        out += bold;
        out += '}';
      }
      out += reset;
      out += dim;
      out += ':';
      out += reset;
    }
    if (!spans->empty()) out += ' ';
  }
  out += text::to_utf8_lossy(message);
  for (const auto& field : fields) {
    out += ' ';
    out += italic;
    out += field.name;
    out += reset;
    out += dim;
    out += '=';
    out += reset;
    out += text::to_utf8_lossy(to_text(field.value));
  }
  out += '\n';
  return out;
}

// Returns false if a subscriber is already installed; the new one is then freed by its unique_ptr
// and the first stays in force. The descriptor is used but not closed here, so it must stay open
// while events are logged.
bool init_logging(Settings settings, int fd) {
  auto subscriber = std::make_unique<Subscriber>();
  subscriber->settings = std::move(settings);
  subscriber->fd = fd;
  Subscriber* expected = nullptr;
  // Publishes after settings and fd are filled in, so a thread that loads the pointer sees them
  // complete. Of several concurrent callers, one wins.
  if (!g_subscriber.compare_exchange_strong(expected, subscriber.get())) return false;
  subscriber.release();  // lives until the process exits
  return true;
}

bool init_logging() { return init_logging(Settings::from_env(), STDOUT_FILENO); }

// Lets callers skip building costly fields; event repeats the check itself, so calling this first
// is optional.
bool enabled(Level level, std::string_view target) {
  Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  return subscriber && subscriber->settings.filter.enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
           const std::vector<Span>* spans) {
  Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  if (!subscriber || !subscriber->settings.filter.enabled(level, target)) return;
  auto now = std::chrono::system_clock::now();
  std::string line = subscriber->settings.json
                         ? format_json_line(now, level, message, fields, spans)
                         : format_text_line(now, level, message, fields, spans, subscriber->settings.color);
  // Taken after formatting, so other threads wait for the write alone.
  std::lock_guard lock(subscriber->write_mutex);
  write_all(subscriber->fd, line);
}

std::string debug_quote(std::string_view text) { return crv::debug_quote(text); }

}  // namespace corvaned::logging
