/*
 * Sends HTTP requests to the backend through libcurl. open_post_stream returns as soon as the
 * response status is known, and the body is then pulled with next(). The transfer moves only while
 * start() or next() is driving it: libcurl calls the callbacks on that same thread, and they fill
 * the fields those methods read. There is no lock, so a stream must not be used from two threads
 * at once. post_without_body is a separate blocking call that wants just the status.
 */
#include "desktop/agent_http.hpp"

#include <curl/curl.h>

#include <deque>

namespace crv::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single wait, and so roughly how long a stop request can go unnoticed.
constexpr milliseconds kPollSlice{50};

std::string curl_text(CURLcode rc, const char* errbuf) {
  std::string text = curl_easy_strerror(rc);
  if (errbuf && errbuf[0]) text += std::string(": ") + errbuf;
  return text;
}

// A streamed POST on a multi handle, so that reads can wait with a deadline.
class CurlStream final : public ChunkSource {
 public:
  // Takes ownership of the easy handle. A null handle is accepted here and reported by start().
  CurlStream(CURL* easy, std::function<bool()> stop) : easy_(easy), stop_(std::move(stop)) {
    multi_ = curl_multi_init();
    errbuf_[0] = 0;
  }
  ~CurlStream() override {
    // The easy handle has to leave the multi handle before it is cleaned up, and the header list
    // is freed last because the transfer refers to it.
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (headers_) curl_slist_free_all(headers_);
  }

  Status start(const std::string& url, const std::vector<HttpHeader>& headers, std::string body) {
    if (!multi_ || !easy_) return fail("could not create an HTTP request");
    // libcurl does not copy CURLOPT_POSTFIELDS data, so the body is kept in a member that must
    // stay unchanged while the transfer runs.
    body_ = std::move(body);
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    // A name without a value removes the header, so libcurl does not hold back a larger body to
    // wait for a 100 answer.
    headers_ = curl_slist_append(headers_, "Expect:");
    for (const auto& h : headers) headers_ = curl_slist_append(headers_, (h.name + ": " + h.value).c_str());
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlStream::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlStream::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail("could not start the HTTP request");
    // Wait for the response head (or the end of a short answer).
    while (!head_done_ && !finished_) {
      if (stop_ && stop_()) return fail("request abandoned: the program is stopping");
      drive(kPollSlice);
    }
    // The transfer ended without a response head, for example on a refused connection; result_
    // holds the cause.
    if (!head_done_) return fail(curl_text(result_, errbuf_));
    return {};
  }

  int status() const { return status_; }

  // Buffered chunks are handed out first, even past the deadline or after a failure, so bytes that
  // came before an error are not lost. Once they are used up, a finished transfer gives the same
  // End or Error on each call.
  ChunkRead next(Clock::time_point deadline) override {
    for (;;) {
      if (!chunks_.empty()) {
        ChunkRead r{ChunkRead::Kind::Chunk, std::move(chunks_.front())};
        chunks_.pop_front();
        return r;
      }
      if (finished_) {
        if (result_ == CURLE_OK) return {ChunkRead::Kind::End, {}};
        return {ChunkRead::Kind::Error, curl_text(result_, errbuf_)};
      }
      if (stop_ && stop_()) return {ChunkRead::Kind::Error, "the program is stopping"};
      auto now = Clock::now();
      if (now >= deadline) return {ChunkRead::Kind::Timeout, {}};
      // The cast rounds down, so 1 ms is added: with 0.4 ms left the wait is 1 ms instead of a
      // busy loop at 0. With 20 ms left it is 21, with 200 ms it is the 50 ms slice.
      drive(std::min(kPollSlice, std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1)));
    }
  }

 private:
  // Moves the transfer on, waiting up to `wait` when nothing new is there.
  void drive(milliseconds wait) {
    // Compared rather than tested, because during next() the head is already done and a plain test
    // would skip the poll every time.
    const bool head_before = head_done_;
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect();
    if (finished_ || !chunks_.empty() || head_done_ != head_before) return;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    curl_multi_perform(multi_, &running);
    collect();
  }

  void collect() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = m->data.result;
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        // Covers an answer that completed without on_header seeing the end of a head; start() then
        // still gets a status.
        if (code > 0 && !head_done_ && result_ == CURLE_OK) {
          status_ = static_cast<int>(code);
          head_done_ = true;
        }
      }
    }
  }

  // Receives one header line per call. The status is the three characters after the first space,
  // so "HTTP/1.1 200 OK" gives 200 and "HTTP/2 404" gives 404.
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<CurlStream*>(user);
    std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") {
      auto sp = line.find(' ');
      self->pending_status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
      // The end of a head; interim (1xx) heads are followed by the real one.
      if (self->pending_status_ >= 200) {
        self->status_ = self->pending_status_;
        self->head_done_ = true;
      }
    }
    // Any other count would make libcurl abort the transfer.
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<CurlStream*>(user);
    // Copied, because libcurl's buffer is valid only during the callback.
    self->chunks_.emplace_back(data, size * n);
    return size * n;
  }

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::function<bool()> stop_;
  std::string body_;
  char errbuf_[CURL_ERROR_SIZE];
  std::deque<std::string> chunks_;
  // Status of the head being read; it moves to status_ at the blank line, and only from 200
  // upwards.
  int pending_status_ = 0;
  int status_ = 0;
  bool head_done_ = false;
  bool finished_ = false;
  // Has meaning only once finished_ is set.
  CURLcode result_ = CURLE_OK;
};

}  // namespace

// Refuses control characters, since a line break in a value would begin another header. Tab is
// refused as well; bytes from 0x80 up pass.
bool is_safe_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

Result<StreamResponse> open_post_stream(const SharedHttpClient& client, const std::string& url,
                                        const std::vector<HttpHeader>& headers, std::string body,
                                        std::function<bool()> stop) {
  for (const auto& h : headers)
    if (!is_safe_header_value(h.value)) return fail("invalid value for header " + h.name);
  auto stream = std::make_unique<CurlStream>(static_cast<CURL*>(client.new_handle()), std::move(stop));
  if (auto s = stream->start(url, headers, std::move(body)); !s) return tl::unexpected(s.error());
  StreamResponse r;
  // A status outside 2xx is still a success here; judging it is left to the reader of the stream.
  r.status = stream->status();
  r.body = std::move(stream);
  return r;
}

Result<int> post_without_body(const std::string& url, milliseconds total) {
  if (auto g = http_global_init(); !g) return tl::unexpected(g.error());
  CURL* h = curl_easy_init();
  if (!h) return fail("could not create an HTTP request");
  char errbuf[CURL_ERROR_SIZE] = {0};
  // Removes the form content type that libcurl would otherwise add to a POST.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which is needed in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1,[::1]");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Only the status counts; the body is not read.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  // The write callback refuses the first body bytes, so an answer with a body ends in
  // CURLE_WRITE_ERROR; with a status at hand that counts as success.
  if ((rc == CURLE_OK || rc == CURLE_WRITE_ERROR) && code > 0) return static_cast<int>(code);
  return fail(curl_text(rc, errbuf));
}

std::string encode_path_segment(std::string_view segment) {
  static const char* hex = "0123456789ABCDEF";
  // Dots are kept inside a name such as "v1.2", but a segment that is just "." or ".." would be a
  // path step, so ".." becomes "%2E%2E".
  const bool dots_only = segment == "." || segment == "..";
  std::string out;
  for (unsigned char c : segment) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '~' || (c == '.' && !dots_only);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      // Works byte by byte: "/" is 0x2F and gives "%2F", and a two-byte UTF-8 character gives two
      // such groups.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace crv::desktop
