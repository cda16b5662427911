/*
 * Decides which addresses may be opened and under which name and path a download is saved. Address
 * checks work on the text alone: a scheme is extracted, an origin is compared, and new windows are
 * also held to the opener's grant scope. For downloads, a suggested name is reduced to a plain
 * file name, and the finished temporary file is then moved to the first numbered variant that is
 * free, without replacing an existing file.
 */
#include "webshell/navigation.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace webshell {

namespace fs = std::filesystem;

namespace {

// Bytes from 0x80 up do not count as control characters, so UTF-8 text passes.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Longest name kept, so that " (9999)" still fits a file system's 255 bytes.
constexpr std::size_t kMaxNameBytes = 200;

// Cuts `s` to at most `n` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t n) {
  if (s.size() <= n) return s;
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back to its first byte and
  // drops it whole: "é" is two bytes, and cut to one it becomes empty.
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

// Index of the last dot, or the full length if there is no extension. A leading dot does not
// count: ".profile" has none, "a.tar.gz" has ".gz".
std::size_t extension_start(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  for (char c : url)
    if (is_control(static_cast<unsigned char>(c)) || c == ' ') return std::nullopt;
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == url.size()) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  }
  return scheme;
}

bool is_app_url(std::string_view url, std::string_view app_origin) {
  if (app_origin.empty() || !url.starts_with(app_origin)) return false;
  if (url.size() == app_origin.size()) return true;
  char next = url[app_origin.size()];
  return next == '/' || next == '?' || next == '#';
}

crv::Status check_new_window_address(const GrantScope* opener_scope, std::string_view url) {
  // The scheme itself is not used here; the call refuses addresses without one or with blanks or
  // control characters before the scope is asked.
  if (!url_scheme(url)) return crv::fail("Not allowed to open url " + std::string(url));
  return check_opener_url(opener_scope, url);
}

// Both kinds of slash end a folder part, so "../a/ report.pdf. " becomes "report.pdf". A name with
// nothing left becomes "download".
std::string safe_download_name(std::string_view suggested) {
  std::size_t cut = suggested.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string name;
  for (char c : last)
    if (!is_control(static_cast<unsigned char>(c))) name.push_back(c);
  // Blanks at either end and trailing dots make names that look alike or vanish.
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  std::size_t lead = name.find_first_not_of(' ');
  name.erase(0, lead == std::string::npos ? name.size() : lead);
  if (name.empty() || name == "." || name == "..") return "download";
  if (name.size() > kMaxNameBytes) {
    std::size_t ext = extension_start(name);
    std::string extension = name.substr(ext);
    // An extension of up to 100 bytes is kept whole and the stem gives way: 300 bytes plus ".pdf"
    // become 196 plus 4. A longer one is dropped.
    if (extension.size() > kMaxNameBytes / 2) extension.clear();
    name = cut_utf8(name.substr(0, ext), kMaxNameBytes - extension.size()) + extension;
  }
  return name;
}

// The number goes before the last extension: "a.tar.gz" with 2 becomes "a.tar (2).gz".
std::string numbered_download_name(const std::string& name, unsigned n) {
  if (n == 0) return name;
  std::size_t ext = extension_start(name);
  return name.substr(0, ext) + " (" + std::to_string(n) + ")" + name.substr(ext);
}

crv::Result<fs::path> place_download(const fs::path& temp, const fs::path& dir, const std::string& name) {
  for (unsigned n = 0; n < 10000; ++n) {
    fs::path target = dir / numbered_download_name(name, n);
    // The kernel tests for the name and renames in one step, so a file created meanwhile is not
    // overwritten. Neither this nor the hard link works across file systems, so temp has to be on
    // the one that holds dir.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    // Saved at once, since building the message may change errno.
    int err = errno;
    if (err == EEXIST) continue;
    if (err != EINVAL && err != ENOSYS) return crv::fail("save download as " + target.string() + ": " + std::strerror(err));
    // A file system without no-replace renames: a hard link fails the same way on a taken name.
    if (::link(temp.c_str(), target.c_str()) == 0) {
      ::unlink(temp.c_str());
      return target;
    }
    err = errno;
    if (err == EEXIST) continue;
    return crv::fail("save download as " + target.string() + ": " + std::strerror(err));
  }
  return crv::fail("save download " + name + ": no free name in " + dir.string());
}

}  // namespace webshell
