/*
 * Serializes HTTP/1.x heads as text: each writer clears the caller's buffer, appends the start
 * line, the map's fields in map order, the fields derived from its other arguments, and last the
 * blank line that ends the head. When those arguments supply the framing, a length held by the map
 * is skipped, so two lengths can't disagree. The one state kept between calls is a date cached per
 * thread.
 */
#include "http_head.hpp"

#include <charconv>
#include <ctime>

#include <boost/beast/http/status.hpp>

#include "text.hpp"

namespace corvaned::http {

namespace {

void append_number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and its error code needs
  // no check.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// Every answer carries a date: formatted once a second per thread.
std::string_view date_now() {
  // The clock doesn't return -1 in normal use, so a thread's first call formats. The returned view
  // points into this thread's buffer, which a later call may overwrite: copy it at once, as
  // append_field does.
  thread_local std::time_t formatted_at = -1;
  thread_local char text[64];
  thread_local std::size_t size = 0;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    size = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    formatted_at = now;
  }
  return std::string_view(text, size);
}

// Field values go out without surrounding blanks, as the library stores them.
void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(text::trim_blanks(value)).append("\r\n");
}

}  // namespace

void write_request_head(std::string& out, std::string_view method, std::string_view target, std::string_view host,
                        const Headers& headers, bool has_body, std::optional<std::uint64_t> content_length) {
  out.clear();
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  append_field(out, "Host", host);
  for (const auto& h : headers) {
    if (has_body && iequals(h.name, "content-length")) continue;
    append_field(out, h.name, h.value);
  }
  if (has_body) {
    if (content_length) {
      out.append("Content-Length: ");
      append_number(out, *content_length);
      out.append("\r\n");
    } else {
      out.append("Transfer-Encoding: chunked\r\n");
    }
  }
  out.append("\r\n");
}

void write_response_head(std::string& out, unsigned version, unsigned status, const Headers& headers,
                         std::optional<std::uint64_t> content_length, bool chunked, bool keep_alive) {
  out.clear();
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  append_number(out, status);
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out.append(" ").append(reason.data(), reason.size()).append("\r\n");
  bool has_date = false;
  for (const auto& h : headers) {
    // With neither a length nor chunking asked for, the map's own length goes out unchanged.
    if ((content_length || chunked) && iequals(h.name, "content-length")) continue;
    has_date = has_date || iequals(h.name, "date");
    append_field(out, h.name, h.value);
  }
  if (!has_date) append_field(out, "Date", date_now());
  if (content_length) {
    out.append("Content-Length: ");
    append_number(out, *content_length);
    out.append("\r\n");
  }
  if (chunked) out.append("Transfer-Encoding: chunked\r\n");
  // HTTP/1.0 closes by default and 1.1 stays open, so only a departure from the version's default
  // is written.
  if (version == 10 && keep_alive) out.append("Connection: keep-alive\r\n");
  if (version != 10 && !keep_alive) out.append("Connection: close\r\n");
  out.append("\r\n");
}

}  // namespace corvaned::http
