/*
 * Judges a request by its headers: whether its transfer coding can be handled, whether its Host is
 * present and well formed, and whether the connection stays open afterwards. The three checks are
 * independent, keep no state and can run in any order. Transfer-Encoding and Connection are read
 * as comma-separated lists that may span several header lines, while Host must be a single line.
 */
#include "request_head.hpp"

#include "text.hpp"

namespace corvaned::server {

namespace {

// Calls `each` with every non-empty element of the comma-separated lists of
// all `name` lines, in order, until it returns false.
template <class F>
void for_each_element(const http::Headers& headers, std::string_view name, F each) {
  for (const auto& field : headers) {
    if (field.name != name) continue;
    std::string_view rest = field.value;
    for (;;) {
      auto comma = rest.find(',');
      auto element = text::trim_blanks(rest.substr(0, comma));
      // Skips empty elements, so "a,,b" yields a and b. A false from the callback ends the walk
      // over later lines too.
      if (!element.empty() && !each(element)) return;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_unreserved_or_sub_delim(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Empty text passes, which lets an empty Host value through. A percent sign needs two hex digits
// after it: "%41" passes, "%4" fails.
bool is_reg_name(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved_or_sub_delim(text[i])) {
      return false;
    }
  }
  return true;
}

// IPv6 or a future form: checked for its alphabet only.
bool is_ip_literal_body(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_unreserved_or_sub_delim(c) && c != ':') return false;
  }
  return true;
}

// Digits only, with no limit on the value; empty passes, so "host:" is accepted.
bool is_port(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool transfer_coding_acceptable(const http::Headers& headers) {
  if (!headers.contains("transfer-encoding")) return true;
  int codings = 0;
  bool chunked_only = true;
  for_each_element(headers, "transfer-encoding", [&](std::string_view coding) {
    ++codings;
    chunked_only = http::iequals(coding, "chunked");
    return chunked_only;
  });
  // The count catches what the flag can't: "chunked, chunked" gives 2, and a header with no
  // elements gives 0. "gzip, chunked" stops at gzip with the flag false.
  return codings == 1 && chunked_only;
}

bool is_valid_host(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  // Brackets come first because an IPv6 address has colons of its own. "[::1]:80" splits into
  // "::1" and port "80"; "[::1]x" is refused.
  if (!value.empty() && value.front() == '[') {
    auto close = value.find(']');
    if (close == std::string_view::npos || !is_ip_literal_body(value.substr(1, close - 1))) return false;
    auto rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    return rest.empty() || is_port(rest.substr(1));
  }
  if (auto colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  return is_reg_name(host) && is_port(port);
}

bool host_acceptable(const http::Headers& headers, unsigned version) {
  const std::string* host = nullptr;
  for (const auto& field : headers) {
    if (field.name != "host") continue;
    // A second Host line is refused even if it repeats the first.
    if (host) return false;
    host = &field.value;
  }
  // Host became mandatory with HTTP/1.1, written here as 11.
  if (!host) return version < 11;
  return is_valid_host(*host);
}

bool keep_alive_asked(unsigned version, const http::Headers& headers) {
  bool close = false;
  bool keep_alive = false;
  for_each_element(headers, "connection", [&](std::string_view option) {
    close = close || http::iequals(option, "close");
    keep_alive = keep_alive || http::iequals(option, "keep-alive");
    return true;
  });
  // Close wins over keep-alive in both cases, whatever their order. Without either option, 1.0
  // closes and 1.1 stays open.
  return version < 11 ? keep_alive && !close : !close;
}

}  // namespace corvaned::server
