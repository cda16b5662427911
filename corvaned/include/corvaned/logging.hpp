#pragma once
// Structured logging of the daemon: one process-wide subscriber writing every
// event to standard output, as JSON lines (CORVANE_ENV=production) or as
// human-readable text, filtered by level per target (CORVANED_LOG directives).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvaned::logging {

enum class Level { Error, Warn, Info, Debug, Trace };

// A text field is recorded in its display form (as is) or in its debug form
// (quoted and escaped); numbers and booleans as such.
struct DebugText {
  std::string text;
};
using Value = std::variant<std::string, DebugText, std::int64_t, std::uint64_t, double, bool>;

struct Field {
  std::string name;
  Value value;
};

struct Span {
  std::string name;
  std::vector<Field> fields;
};

// The level filter: comma-separated directives, each "level", "target=level"
// or a bare "target" (all levels). A target matches every event whose target
// starts with it; the longest matching target decides, a bare level is the
// fallback. Levels: off, error, warn, info, debug, trace (any letter case).
class Filter {
 public:
  // Nothing when any directive cannot be parsed.
  static std::optional<Filter> parse(std::string_view directives);
  // The filter used when the variable is unset or cannot be parsed: "info".
  static Filter fallback();
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // -1: off; else the most verbose Level enabled
  };
  std::vector<Directive> directives_;
};

// Output settings chosen from the environment (CORVANE_ENV, NO_COLOR, CORVANED_LOG).
struct Settings {
  bool json = false;
  bool color = true;
  Filter filter = Filter::fallback();

  static Settings from_env();
};

// "2024-05-01T10:20:30.123456Z"
std::string format_timestamp(std::chrono::system_clock::time_point when);
// One output line, line feed included.
std::string format_json_line(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                             const std::vector<Field>& fields, const std::vector<Span>* spans);
std::string format_text_line(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                             const std::vector<Field>& fields, const std::vector<Span>* spans, bool color);

// Installs the subscriber with explicit settings, writing to `fd`.
[[nodiscard]] bool init_logging(Settings settings, int fd);

// Installs the subscriber. Must run once before the first event; a second call
// fails (the caller turns that into the fatal "failed to set global default subscriber").
[[nodiscard]] bool init_logging();

bool enabled(Level level, std::string_view target);

// Formats the event completely and writes it with one call.
// `spans` are the open spans, outermost first (may be null or empty).
void event(Level level, std::string_view target, std::string_view message,
           std::vector<Field> fields = {}, const std::vector<Span>* spans = nullptr);

inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  event(Level::Error, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  event(Level::Warn, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  event(Level::Info, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  event(Level::Debug, target, message, std::move(fields));
}
inline void trace(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  event(Level::Trace, target, message, std::move(fields));
}

// The quoted, escaped debug form of a text ("a\"b").
std::string debug_quote(std::string_view text);

}  // namespace corvaned::logging
