/*
 * Wraps libcurl for two uses: asking a URL for its status and how long that took, and making
 * handles set up for long streams. Both create functions first run the shared one-time libcurl
 * setup and pass on its failure. StatusClient owns one handle and reuses it from call to call,
 * whereas SharedHttpClient hands out a new handle each time and keeps only the read timeout. Both
 * bypass the proxy for loopback hosts.
 */
#include "desktop/http.hpp"

#include <curl/curl.h>

#include <mutex>

namespace crv::desktop {

using namespace std::chrono;

// call_once makes concurrent first callers wait for a single curl_global_init. Its result stays in
// rc, so a failed setup is reported again on later calls and not retried.
Status http_global_init() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return {};
}

namespace {

// Loopback never goes through a proxy, whatever the environment says.
constexpr const char* kNoProxy = "localhost,127.0.0.1,::1,[::1]";

// Timing of one request, filled in by on_header while the transfer runs. status_at means something
// only once got_status is true.
struct Probe {
  steady_clock::time_point start;
  steady_clock::time_point status_at;
  bool got_status = false;
};

// libcurl passes one header line per call, without a terminating null, hence the length check
// before the five bytes are compared. Only the first status line is timed. Returning the full size
// tells libcurl to go on; any other count would abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* p = static_cast<Probe*>(user);
  if (!p->got_status && size * n >= 5 && std::string_view(data, 5) == "HTTP/") {
    p->got_status = true;
    p->status_at = steady_clock::now();
  }
  return size * n;
}

// The body is never read: the first chunk ends the transfer.
size_t on_body(char*, size_t, size_t, void*) { return 0; }

}  // namespace

Result<StatusClient> StatusClient::create(milliseconds total) {
  if (auto g = http_global_init(); !g) return tl::unexpected(g.error());
  CURL* h = curl_easy_init();
  if (!h) return fail("curl_easy_init failed");
  StatusClient c;
  c.handle_ = h;
  c.total_ = total;
  return c;
}

// The source gives up its handle, so its destructor does not clean up the same handle a second
// time.
StatusClient::StatusClient(StatusClient&& o) noexcept : handle_(o.handle_), total_(o.total_) { o.handle_ = nullptr; }
StatusClient& StatusClient::operator=(StatusClient&& o) noexcept {
  // Without this check, a self-move would clean up the handle and then keep using it.
  if (this != &o) {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
    handle_ = o.handle_;
    total_ = o.total_;
    o.handle_ = nullptr;
  }
  return *this;
}
StatusClient::~StatusClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

// Sends a GET and returns the status code with the time from the start of the request to the first
// status line. An HTTP error status such as 404 is still an answer; the call fails only when no
// usable response came. It must not be called on a moved-from client, whose handle is null.
Result<HttpAnswer> StatusClient::get(const std::string& url) {
  CURL* h = static_cast<CURL*>(handle_);
  // The handle still holds pointers to the previous call's probe and errbuf, which are gone by
  // now. The reset drops them along with the other options but keeps open connections for reuse.
  curl_easy_reset(h);
  Probe probe;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_.count()));
  curl_easy_setopt(h, CURLOPT_NOPROXY, kNoProxy);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &probe);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Other schemes that libcurl may support, such as file, are refused.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  probe.start = steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // on_body refuses the first chunk, so a response with a body normally ends in CURLE_WRITE_ERROR
  // and one without a body in CURLE_OK. The code is 0 if no status was received.
  if ((rc == CURLE_OK || rc == CURLE_WRITE_ERROR) && code > 0) {
    auto end = probe.got_status ? probe.status_at : steady_clock::now();
    return HttpAnswer{static_cast<int>(code), duration_cast<milliseconds>(end - probe.start)};
  }
  std::string text = curl_easy_strerror(rc);
  // errbuf stays empty when libcurl has no detail beyond the general text.
  if (errbuf[0]) text += std::string(": ") + errbuf;
  return fail(text);
}

// Gives the code and its reason phrase, such as "404 Not Found". A code outside the table yields
// just the number, so 299 becomes "299".
std::string status_with_reason(int s) {
  const char* r = "";
  switch (s) {
    case 100: r = "Continue"; break;
    case 101: r = "Switching Protocols"; break;
    case 200: r = "OK"; break;
    case 201: r = "Created"; break;
    case 202: r = "Accepted"; break;
    case 203: r = "Non Authoritative Information"; break;
    case 204: r = "No Content"; break;
    case 205: r = "Reset Content"; break;
    case 206: r = "Partial Content"; break;
    case 300: r = "Multiple Choices"; break;
    case 301: r = "Moved Permanently"; break;
    case 302: r = "Found"; break;
    case 303: r = "See Other"; break;
    case 304: r = "Not Modified"; break;
    case 307: r = "Temporary Redirect"; break;
    case 308: r = "Permanent Redirect"; break;
    case 400: r = "Bad Request"; break;
    case 401: r = "Unauthorized"; break;
    case 402: r = "Payment Required"; break;
    case 403: r = "Forbidden"; break;
    case 404: r = "Not Found"; break;
    case 405: r = "Method Not Allowed"; break;
    case 406: r = "Not Acceptable"; break;
    case 407: r = "Proxy Authentication Required"; break;
    case 408: r = "Request Timeout"; break;
    case 409: r = "Conflict"; break;
    case 410: r = "Gone"; break;
    case 411: r = "Length Required"; break;
    case 412: r = "Precondition Failed"; break;
    case 413: r = "Payload Too Large"; break;
    case 414: r = "URI Too Long"; break;
    case 415: r = "Unsupported Media Type"; break;
    case 416: r = "Range Not Satisfiable"; break;
    case 417: r = "Expectation Failed"; break;
    case 418: r = "I'm a teapot"; break;
    case 421: r = "Misdirected Request"; break;
    case 422: r = "Unprocessable Entity"; break;
    case 423: r = "Locked"; break;
    case 424: r = "Failed Dependency"; break;
    case 426: r = "Upgrade Required"; break;
    case 428: r = "Precondition Required"; break;
    case 429: r = "Too Many Requests"; break;
    case 431: r = "Request Header Fields Too Large"; break;
    case 451: r = "Unavailable For Legal Reasons"; break;
    case 500: r = "Internal Server Error"; break;
    case 501: r = "Not Implemented"; break;
    case 502: r = "Bad Gateway"; break;
    case 503: r = "Service Unavailable"; break;
    case 504: r = "Gateway Timeout"; break;
    case 505: r = "HTTP Version Not Supported"; break;
    case 506: r = "Variant Also Negotiates"; break;
    case 507: r = "Insufficient Storage"; break;
    case 508: r = "Loop Detected"; break;
    case 510: r = "Not Extended"; break;
    case 511: r = "Network Authentication Required"; break;
    default: break;
  }
  std::string out = std::to_string(s);
  if (*r) out += std::string(" ") + r;
  return out;
}

Result<std::shared_ptr<SharedHttpClient>> SharedHttpClient::create(seconds read_timeout) {
  if (auto g = http_global_init(); !g) return tl::unexpected(g.error());
  return std::shared_ptr<SharedHttpClient>(new SharedHttpClient(read_timeout));
}

// The caller owns the returned handle and must clean it up; null means libcurl could not create
// one. No total time limit is set, so a stream may run for as long as data keeps arriving.
void* SharedHttpClient::new_handle() const {
  CURL* h = curl_easy_init();
  if (!h) return nullptr;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, kNoProxy);
  // A stream silent for the whole read timeout fails.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(read_timeout_.count()));
  return h;
}

}  // namespace crv::desktop
