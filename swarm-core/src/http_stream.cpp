/*
 * Carries out a single POST through libcurl's multi interface on the caller's own thread, with no
 * worker behind it. post() sets up the handles and pumps the transfer until the head is in; next()
 * pumps further when no body chunk is queued. The libcurl callbacks run inside pump() and leave
 * the status, the chunks and the time of last activity in the shared Impl, where both functions
 * find them. The transfer therefore moves on only during those calls, and one stream must not be
 * used by two threads at once.
 */
#include "http_stream.hpp"

#include <curl/curl.h>

#include <deque>
#include <mutex>

namespace crv::swarm {

using namespace std::chrono;
using Clock = steady_clock;

namespace {

// Loopback never goes through a proxy, whatever the environment says.
constexpr const char* kNoProxy = "localhost,127.0.0.1,::1,[::1]";
// Longest single poll, so that a stop request is seen promptly.
constexpr milliseconds kPollSlice{50};

}  // namespace

bool http_client_init(std::string& error) {
  // The set-up runs once per process and its result is kept, so after a failure each later call
  // reports the same cause. Concurrent first callers wait in call_once().
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) error = curl_easy_strerror(rc);
  return rc == CURLE_OK;
}

// Owns the libcurl handles and the memory they point into. libcurl is given the address of this
// object and of its error buffer, so it must not move while the transfer lives; holding it by
// unique_ptr ensures that.
struct HttpStream::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  // libcurl does not copy the POST data, so the body has to live as long as the transfer.
  std::string body;
  std::string url;
  StreamOptions opts;
  char errbuf[CURL_ERROR_SIZE] = {0};

  int status = 0;
  // Set by the blank line after a final head, or by the first body data.
  bool head_done = false;
  // Once set, next() pumps no more and only hands out what is queued, then the outcome.
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string failure;  // our own cause, when we ended the exchange
  // A queue, since one curl_multi_perform() may call on_body() several times.
  std::deque<std::string> chunks;
  Clock::time_point last_activity = Clock::now();

  ~Impl() {
    // The easy handle has to leave the multi handle before either is cleaned up, and the header
    // list is freed after the easy handle that refers to it. The checks cover an Impl that post()
    // gave up half built.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
  }

  // libcurl passes one complete header line per call. An interim head such as 100 does not end the
  // wait: its blank line comes while the status is below 200, and the next status line overwrites
  // it. Returning less than the full size would make libcurl abort.
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string_view line(data, size * n);
    self->last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
      auto sp = line.find(' ');
      // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
      // atoi() needs a terminated string, hence the copy.
      if (sp != std::string_view::npos) self->status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if ((line == "\r\n" || line == "\n") && self->status >= 200) {
      self->head_done = true;
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->last_activity = Clock::now();
    self->head_done = true;
    // The data is valid only during the callback, so it is copied into the queue.
    if (size * n > 0) self->chunks.emplace_back(data, size * n);
    return size * n;
  }

  std::string error_text() const {
    // When we ended the exchange ourselves, result may still be CURLE_OK, so our own cause goes
    // first.
    if (!failure.empty()) return failure;
    std::string text = curl_easy_strerror(result);
    if (errbuf[0]) text += std::string(": ") + errbuf;
    return text;
  }

  // Drives the transfer until `ready()` or the deadline.
  void pump(Clock::time_point deadline, const std::function<bool()>& ready) {
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        finished = true;
        failure = curl_multi_strerror(mc);
        return;
      }
      int left = 0;
      // A failed transfer does not show in the return value of curl_multi_perform(); its result
      // arrives here as a message. The multi handle holds a single transfer, so one DONE message
      // ends the exchange.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          result = msg->data.result;
        }
      }
      // Tested before the time limit and the stop function, so data that came in during this round
      // is still delivered.
      if (finished || ready()) return;
      auto now = Clock::now();
      if (opts.read_timeout.count() > 0 && now - last_activity >= opts.read_timeout) {
        finished = true;
        failure = "operation timed out after " + std::to_string(opts.read_timeout.count()) + " ms without data";
        return;
      }
      if (opts.stop && opts.stop()) {
        finished = true;
        failure = "request aborted: the program is stopping";
        return;
      }
      // The deadline ends this wait, not the transfer, which a later call can take up again.
      if (now >= deadline) return;
      auto slice = std::min(duration_cast<milliseconds>(deadline - now), kPollSlice);
      if (opts.read_timeout.count() > 0)
        slice = std::min(slice, duration_cast<milliseconds>(last_activity + opts.read_timeout - now) + 1ms);
      // Less than a millisecond left would round to zero and make the loop spin, hence the floor
      // of 1 ms. Socket activity ends the poll early.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max(slice, 1ms).count()), nullptr);
    }
  }
};

bool valid_header_value(std::string_view value) {
  for (char ch : value) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // refused as control characters.
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

HttpStream::HttpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpStream::~HttpStream() = default;

int HttpStream::status() const { return impl_->status; }

// Gives back a stream for any status, 404 included, so the caller has to look at status(). An
// early return frees whatever was created, through the unique_ptr.
tl::expected<std::unique_ptr<HttpStream>, std::string> HttpStream::post(const std::string& url, std::string body,
                                                                        const Headers& headers,
                                                                        StreamOptions options) {
  std::string error;
  if (!http_client_init(error)) return tl::unexpected(error);
  for (const auto& [name, value] : headers)
    if (!valid_header_value(value)) return tl::unexpected("failed to parse header value of " + name);

  auto impl = std::make_unique<Impl>();
  impl->easy = curl_easy_init();
  impl->multi = curl_multi_init();
  if (!impl->easy || !impl->multi) return tl::unexpected(std::string("could not create an HTTP client"));
  impl->body = std::move(body);
  impl->url = url;
  impl->opts = std::move(options);

  impl->header_list = curl_slist_append(impl->header_list, "Content-Type: application/json");
  // A header without a value removes the one libcurl would add itself, so that a large body is not
  // held back waiting for a "100 Continue".
  impl->header_list = curl_slist_append(impl->header_list, "Expect:");
  for (const auto& [name, value] : headers)
    impl->header_list = curl_slist_append(impl->header_list, (name + ": " + value).c_str());

  CURL* h = impl->easy;
  curl_easy_setopt(h, CURLOPT_URL, impl->url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, impl->body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(impl->body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, impl->header_list);
  // Keeps libcurl from using signals for its timeouts, which multi-threaded programs need.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, kNoProxy);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, impl.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, impl.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl->errbuf);
  if (impl->opts.total_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(impl->opts.total_timeout.count()));
  curl_multi_add_handle(impl->multi, h);

  // Restarts the silence clock so that the set-up above does not count against read_timeout.
  impl->last_activity = Clock::now();
  Impl* raw = impl.get();
  impl->pump(Clock::time_point::max(), [raw] { return raw->head_done; });
  // Only an exchange that ended before its head is an error here. If it broke later, next() first
  // delivers the queued chunks and then reports the failure.
  if (!impl->head_done && (impl->failure.size() || impl->result != CURLE_OK || impl->status == 0))
    return tl::unexpected(impl->error_text());
  return std::unique_ptr<HttpStream>(new HttpStream(std::move(impl)));
}

// Overwrites chunk rather than appending to it, and sets error only with Failed. A wait of zero
// still drives the transfer once.
HttpStream::Read HttpStream::next(std::string& chunk, milliseconds wait, std::string& error) {
  Impl& s = *impl_;
  if (s.chunks.empty() && !s.finished) s.pump(Clock::now() + wait, [&s] { return !s.chunks.empty(); });
  if (!s.chunks.empty()) {
    chunk = std::move(s.chunks.front());
    s.chunks.pop_front();
    return Read::Chunk;
  }
  if (!s.finished) return Read::Idle;
  if (s.failure.empty() && s.result == CURLE_OK) return Read::End;
  error = s.error_text();
  return Read::Failed;
}

// A code that is not listed gives the bare number: 418 gives "418".
std::string status_text(int s) {
  const char* r = "";
  switch (s) {
    case 200: r = "OK"; break;
    case 201: r = "Created"; break;
    case 202: r = "Accepted"; break;
    case 204: r = "No Content"; break;
    case 301: r = "Moved Permanently"; break;
    case 302: r = "Found"; break;
    case 304: r = "Not Modified"; break;
    case 400: r = "Bad Request"; break;
    case 401: r = "Unauthorized"; break;
    case 403: r = "Forbidden"; break;
    case 404: r = "Not Found"; break;
    case 405: r = "Method Not Allowed"; break;
    case 408: r = "Request Timeout"; break;
    case 409: r = "Conflict"; break;
    case 410: r = "Gone"; break;
    case 413: r = "Payload Too Large"; break;
    case 415: r = "Unsupported Media Type"; break;
    case 422: r = "Unprocessable Entity"; break;
    case 429: r = "Too Many Requests"; break;
    case 500: r = "Internal Server Error"; break;
    case 501: r = "Not Implemented"; break;
    case 502: r = "Bad Gateway"; break;
    case 503: r = "Service Unavailable"; break;
    case 504: r = "Gateway Timeout"; break;
    default: break;
  }
  std::string out = std::to_string(s);
  if (*r) out += std::string(" ") + r;
  return out;
}

}  // namespace crv::swarm
