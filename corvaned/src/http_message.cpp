/*
 * Implements the header map, the byte checks for names and values, and small helpers on requests
 * and responses. The map is a flat vector whose names are lowercased on entry, so its own code can
 * compare stored names byte for byte. Entries of one name are meant to sit together in arrival
 * order: append keeps that at each call, while push skips the search and leaves the order to a
 * later group(). Lookups ignore the case of the name asked for.
 */
#include "corvaned/http_message.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>

namespace corvaned::http {

namespace {
// Byte classes, looked up once per byte: header names and values pass these
// checks on every proxied exchange, in both directions.
constexpr unsigned char kToken = 1;  // RFC 9110 tchar
constexpr unsigned char kValue = 2;  // anything but a control byte (TAB allowed) or DEL

// Runs at compile time. The classes are bits, so one byte can hold both: 'a' gets 3, a space or
// TAB 2, DEL 0. Bytes from 0x80 up count as value bytes but not as name bytes.
constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 0x20 || c == '\t') && c != 0x7F) t[c] |= kValue;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) t[c] |= kToken;
  }
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] |= kToken;
  return t;
}
constexpr auto kClasses = make_classes();

// Folds ASCII letters only, whatever the locale, so other bytes must match exactly.
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_of_class(std::string_view text, unsigned char cls) {
  for (unsigned char c : text) {
    if (!(kClasses[c] & cls)) return false;
  }
  return true;
}
}  // namespace

std::string to_lower(std::string_view text) {
  std::string out(text.size(), '\0');
  std::transform(text.begin(), text.end(), out.begin(), lower);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An empty value passes. CR and LF are outside the class, so a value that passes can't end its
// header line early.
bool is_valid_header_value(std::string_view value) { return all_of_class(value, kValue); }

bool is_valid_header_name(std::string_view name) { return !name.empty() && all_of_class(name, kToken); }

void Headers::append(std::string_view name, std::string_view value) {
  // A parsed message appends one entry per field: room for a usual head at
  // once rather than growth (and string moves) field by field.
  if (entries_.empty()) entries_.reserve(16);
  auto lower_name = to_lower(name);
  // Searching from the back finds the last entry of that name, and base() of the reverse iterator
  // is the position just after it. With entries a, b, appending a matches index 0 and inserts at
  // index 1, giving a, a, b.
  auto last = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& e) { return e.name == lower_name; });
  if (last == entries_.rend()) {
    entries_.push_back({std::move(lower_name), std::string(value)});
  } else {
    entries_.insert(last.base(), Entry{std::move(lower_name), std::string(value)});
  }
}

// Cheaper than append for many fields, as nothing is searched or shifted; call group() once after
// the last push to bring repeated names together.
void Headers::push(std::string_view name, std::string_view value) {
  if (entries_.empty()) entries_.reserve(16);
  entries_.push_back({to_lower(name), std::string(value)});
}

void Headers::group() {
  const std::size_t n = entries_.size();
  // A usual head is checked in place, without allocating: a name that differs
  // from the one before it must not have appeared earlier.
  if (n <= 16) {
    bool grouped = true;
    for (std::size_t i = 1; i < n && grouped; ++i) {
      if (entries_[i].name == entries_[i - 1].name) continue;
      // Stops at i - 2, because entry i - 1 has just been compared. For a, b, a the last entry
      // differs from b but matches index 0, so the map isn't grouped.
      for (std::size_t j = 0; j + 1 < i && grouped; ++j) grouped = entries_[j].name != entries_[i].name;
    }
    if (grouped) return;
  }
  // The rank of an entry is where its name first arrived; map order is the
  // entries by rank, arrival order within one rank.
  // The first entry of each name is found in an open-addressing table of
  // entry positions: one allocation, whatever the number of names.
  std::vector<std::size_t> rank(n);
  // A power of two lets the mask below stand in for a modulo, and at least twice n keeps the table
  // half empty, so each probe reaches a free slot or its own name. For n = 40 this gives 128
  // slots.
  std::size_t slots = 64;
  while (slots < 2 * n) slots *= 2;
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> table(slots, kFree);
  const std::hash<std::string_view> hash;
  bool sorted = true;
  for (std::size_t i = 0; i < n; ++i) {
    // Views into the entries, which therefore must not move until the ranks are complete.
    const std::string_view name = entries_[i].name;
    std::size_t slot = hash(name) & (slots - 1);
    while (table[slot] != kFree && entries_[table[slot]].name != name) slot = (slot + 1) & (slots - 1);
    if (table[slot] == kFree) table[slot] = i;
    rank[i] = table[slot];
    // Ranks that never fall mean equal names are already adjacent, so nothing has to move.
    sorted = sorted && (i == 0 || rank[i] >= rank[i - 1]);
  }
  if (sorted) return;
  // Ranks are positions below n: a counting sort, which keeps arrival order.
  std::vector<std::size_t> place(n + 1, 0);
  // After the sums, place[r] is the first output index for rank r. Names a, b, a have ranks 0, 1,
  // 0, so place starts as 0, 2, 3, 3 and the entries go to 0, 2 and 1, giving a, a, b.
  for (std::size_t r : rank) ++place[r + 1];
  for (std::size_t r = 1; r <= n; ++r) place[r] += place[r - 1];
  std::vector<Entry> out(n);
  for (std::size_t i = 0; i < n; ++i) out[place[rank[i]]++] = std::move(entries_[i]);
  entries_ = std::move(out);
}

// The first entry keeps its position and takes the new value; later ones of that name are dropped,
// so exactly one remains. An absent name is added at the end.
void Headers::set(std::string_view name, std::string_view value) {
  auto lower = to_lower(name);
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == lower; });
  if (first == entries_.end()) {
    entries_.push_back({std::move(lower), std::string(value)});
    return;
  }
  first->value = std::string(value);
  entries_.erase(std::remove_if(first + 1, entries_.end(), [&](const Entry& e) { return e.name == lower; }),
                 entries_.end());
}

void Headers::remove(std::string_view name) {
  auto lower = to_lower(name);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == lower; }),
                 entries_.end());
}

// The pointer refers to the stored value, so it must not be kept across a change to the map. Null
// means absent, as opposed to present but empty.
const std::string* Headers::first(std::string_view name) const {
  for (const auto& e : entries_) {
    if (iequals(e.name, name)) return &e.value;
  }
  return nullptr;
}

std::size_t Headers::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return iequals(e.name, name); }));
}

std::string_view Request::path() const {
  std::string_view t = target;
  auto q = t.find('?');
  return q == std::string_view::npos ? t : t.substr(0, q);
}

// Tells "/a", which has no query, from "/a?", whose query is empty. Only the first '?' splits:
// "/a?x=1?y" yields "x=1?y". The view points into target.
std::optional<std::string_view> Request::query() const {
  std::string_view t = target;
  auto q = t.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return t.substr(q + 1);
}

std::string Request::peer_text() const {
  // The brackets keep the port's colon apart from those of the address, as in [::1]:80.
  if (peer_ip.is_v6()) return "[" + peer_ip.to_string() + "]:" + std::to_string(peer_port);
  return peer_ip.to_string() + ":" + std::to_string(peer_port);
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::json(unsigned status, const nlohmann::ordered_json& value) {
  Response r;
  r.status = status;
  r.headers.append("content-type", "application/json");
  // Compact output; invalid UTF-8 in a string becomes U+FFFD, where the default handler would
  // throw.
  r.body = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return r;
}

Response Response::text(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.headers.append("content-type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

// Unlisted codes give an empty view, which status_display relies on to choose its fallback text.
std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_display(unsigned status) {
  auto reason = reason_phrase(status);
  return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

std::string http_date_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

}  // namespace corvaned::http
