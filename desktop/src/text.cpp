/*
 * Small text helpers: trimming, line splitting, parsing a 16-bit number, and formatting durations
 * and quoted lists. The trimming and splitting functions return views into the caller's text, so
 * that text must outlive their results.
 */
#include "desktop/text.hpp"

#include <cstdio>

#include "common/debug_text.hpp"

namespace crv::desktop {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a line ended by a line feed loses its carriage return: "a\r\nb\r" gives "a" and "b\r".
    // Text ending in a line feed adds no empty last line.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string format_duration(std::chrono::milliseconds d) {
  long long ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string out = std::to_string(ms / 1000);
  long long frac = ms % 1000;
  // 1500 ms leaves 500, printed as ".500" and cut to ".5", giving "1.5s". A nonzero remainder
  // guarantees a digit that stops the zero-stripping loop.
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03lld", frac);
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "s";
}

bool parse_u16(std::string_view s, unsigned short& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
    // Checking after each digit keeps `v` far from overflow however long the input is; `out` stays
    // untouched on failure.
    if (v > 65535) return false;
  }
  out = static_cast<unsigned short>(v);
  return true;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    crv::append_debug_quoted(out, items[i]);
  }
  return out + "]";
}

}  // namespace crv::desktop
