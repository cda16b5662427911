/*
 * Turns version text into a SemVer, prints it back and orders two versions. parse cuts the text
 * from the right, build part first and pre-release next, so that just the three numbers are left
 * to split. compare walks the numbers and then the dotted pre-release parts. It ignores the build
 * text, so 1.2.0+a and 1.2.0+b rank as equal.
 */
#include "webshell/semver.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace webshell {

namespace {

// Accepts plain decimal digits that fit 64 bits. "0" passes, while "", "01", "+1" and "12a" fail.
// After a failure out may still hold the digits read so far, such as 12 from "12a".
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    if (!std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum((unsigned char)c) || c == '-'; }))
      return false;
    bool numeric = std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit((unsigned char)c); });
    if (numeric_rule && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The views point into the text behind s, which must outlive them. Empty parts are kept: "1.2."
// gives three.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

}  // namespace

crv::Result<SemVer> SemVer::parse(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  SemVer v;
  // The build part goes first because it may hold a dash itself: in 1.2.3+a-b the dash must not
  // start a pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.build = std::string(s.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return crv::fail("invalid version: " + std::string(text));
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(s.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return crv::fail("invalid version: " + std::string(text));
    s = s.substr(0, dash);
  }
  auto parts = split_dots(s);
  if (parts.size() != 3 || !parse_number(parts[0], v.major) || !parse_number(parts[1], v.minor) ||
      !parse_number(parts[2], v.patch))
    return crv::fail("invalid version: " + std::string(text));
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version without a pre-release ranks above one with it: 1.0.0 comes after 1.0.0-rc.1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  auto x = split_dots(a.pre), y = split_dots(b.pre);
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    uint64_t nx = 0, ny = 0;
    bool dx = parse_number(x[i], nx) || x[i] == "0", dy = parse_number(y[i], ny) || y[i] == "0";
    // Two numbers compare by value, so rc.2 sorts before rc.10, which a text comparison would
    // reverse.
    if (dx && dy) {
      if (nx != ny) return nx < ny ? -1 : 1;
    } else if (dx != dy) {
      return dx ? -1 : 1;  // numeric identifiers sort first
    } else if (int c = x[i].compare(y[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // When the shared parts are equal the longer list ranks higher: rc sorts before rc.1.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return 0;
}

}  // namespace webshell
