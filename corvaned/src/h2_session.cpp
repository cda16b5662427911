/*
 * Serves one HTTP/2 connection on top of nghttp2, which does the framing while this code moves
 * bytes and runs requests. run_session reads the socket and feeds nghttp2, whose callbacks fill a
 * Stream per request and start handle_stream once the headers are complete. handle_stream submits
 * the answer, and writer takes the finished frames from nghttp2 and sends them. These coroutines
 * share the Session without locks, so the executor must not run two of them at once. Code that
 * gives nghttp2 something to send outside its callbacks must set wake, or the writer sleeps on.
 */
#include "h2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <array>
#include <charconv>
#include <deque>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async_event.hpp"
#include "corvaned/logging.hpp"
#include "service.hpp"

namespace corvaned::server::h2 {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// A streamed answer is read from its source only while less than this waits
// for the peer's flow-control window.
constexpr std::size_t kOutHigh = 256 * 1024;
// Windows reopen as bodies are read, so these also bound the unread upload kept in memory: about 1
// MiB for a stream and 4 MiB for the connection. Four stalled uploads with full windows can
// therefore hold up the other uploads.
constexpr std::int32_t kStreamWindow = 1 << 20;
constexpr std::int32_t kConnectionWindow = 4 << 20;
constexpr std::uint32_t kMaxStreams = 100;

// Connection-specific fields have no place in an HTTP/2 message.
bool is_connection_specific(std::string_view name) {
  for (std::string_view h : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}) {
    if (http::iequals(h, name)) return true;
  }
  return false;
}

// 1xx, 204 and 304 answers carry no body, so they get neither DATA frames nor a computed
// content-length.
bool status_has_body(unsigned status) { return !(status / 100 == 1 || status == 204 || status == 304); }

struct Session;

// State of one request and its answer. The session map, the handle_stream coroutine and the body
// reader share ownership, because nghttp2 may close the stream, and the map drop it, while the
// route is still running.
struct Stream {
  explicit Stream(std::int32_t id, const asio::any_io_executor& ex) : id(id), body_ready(ex), out_drained(ex) {}

  std::int32_t id;
  http::Request request;
  // Decoded size of the header list so far, counted as SETTINGS_MAX_HEADER_LIST_SIZE counts it.
  std::size_t header_bytes = 0;
  bool headers_too_large = false;
  // Cookie fields joined as they arrive; the map gets the whole line at the end of the block.
  std::string cookie;
  bool cookie_seen = false;
  bool dispatched = false;
  bool closed = false;  // nghttp2 closed the stream

  // Request body: received and not yet read; `unconsumed` bytes still hold
  // the peer's flow-control window.
  std::deque<char> body;
  bool body_eof = false;
  bool body_aborted = false;
  bool body_discard = false;  // the answer is out; the rest of the upload is dropped
  std::size_t unconsumed = 0;
  detail::AsyncEvent body_ready;

  // Answer body waiting for the peer's window.
  std::string out;
  // Start of the part of out not yet handed to nghttp2. Moving this index avoids erasing from the
  // front of the string for each frame.
  std::size_t out_pos = 0;
  bool out_eof = false;
  detail::AsyncEvent out_drained;
  // Kept here so that closing the stream can abort the source while handle_stream is suspended in
  // a read from it.
  std::shared_ptr<http::BodyReader> response_stream;

  std::size_t out_pending() const { return out.size() - out_pos; }
};

// State of the connection. nghttp2 holds a raw pointer to it as user data, so the object must stay
// in place as long as ng is in use. It must be owned by a shared_ptr, since writer and
// on_frame_recv call shared_from_this.
struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket socket, tcp::endpoint peer, Service& service, const asio::any_io_executor& ex)
      : socket(std::move(socket)), peer(peer), service(service), executor(ex), wake(ex), writer_done(ex) {}

  ~Session() {
    if (ng) nghttp2_session_del(ng);
  }

  tcp::socket socket;
  tcp::endpoint peer;
  Service& service;
  asio::any_io_executor executor;
  nghttp2_session* ng = nullptr;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams;
  // Once set it stays set. It is checked again after a suspension, because the reader or the
  // writer may have ended the connection in the meantime.
  bool dead = false;  // the connection is over; nghttp2 is not driven any more
  detail::AsyncEvent wake;  // nghttp2 may have something to send
  detail::AsyncEvent writer_done;

  bool init();
  bool feed(const char* data, std::size_t size);
  void goaway();
  bool gone_away = false;
  void consume(Stream& st, std::size_t n);
  void finish_body(Stream& st);
  asio::awaitable<void> writer();
  void abandon_streams();

  Stream* find(std::int32_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second.get();
  }
};

// Lets a route read the upload at its own pace. Taking bytes out is what reopens the peer's
// window, so a slow route slows the sender and does not fill memory.
class H2Body final : public http::BodyReader {
 public:
  H2Body(std::shared_ptr<Session> session, std::shared_ptr<Stream> stream)
      : session_(std::move(session)), stream_(std::move(stream)) {}

  asio::awaitable<crv::Result<std::size_t>> read_some(char* data, std::size_t size) override {
    auto& st = *stream_;
    for (;;) {
      // The order of the tests matters: buffered bytes are delivered before the end of the body is
      // reported, and a body that has ended reads as ended even on a closed stream.
      if (st.body_aborted || st.body_discard) co_return crv::fail("request body aborted");
      if (!st.body.empty()) break;
      // Zero tells the caller that the body is over, so a caller must ask for more than zero
      // bytes.
      if (st.body_eof) co_return std::size_t{0};
      if (st.closed || session_->dead) co_return crv::fail("error reading a body from connection: stream closed");
      co_await st.body_ready.wait();
      // Several causes set this event, so the loop looks at the whole state again after each wake.
      st.body_ready.reset();
    }
    // With 100000 bytes waiting and room for 65536, the caller gets 65536, the same amount goes
    // back to the window, and 34464 stay for the next read.
    std::size_t n = std::min(size, st.body.size());
    std::copy_n(st.body.begin(), n, data);
    st.body.erase(st.body.begin(), st.body.begin() + static_cast<std::ptrdiff_t>(n));
    session_->consume(st, n);
    co_return n;
  }

  bool done() const override { return stream_->body_eof && stream_->body.empty(); }

  void abort() override {
    auto& st = *stream_;
    if (done() || st.body_aborted) return;
    // Set before the window is returned, so that on_data_chunk drops later chunks instead of
    // storing them for nobody.
    st.body_aborted = true;
    session_->finish_body(st);
    st.body_ready.set();
  }

 private:
  std::shared_ptr<Session> session_;
  std::shared_ptr<Stream> stream_;
};

Session& self_of(void* user_data) { return *static_cast<Session*>(user_data); }

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  // Trailers also come as HEADERS frames but in another category; they must not replace the stream
  // that is already there.
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto& s = self_of(user_data);
  auto st = std::make_shared<Stream>(frame->hd.stream_id, s.executor);
  st->request.version = "HTTP/2.0";
  st->request.abandon = std::make_shared<http::Abandon>();
  st->request.peer_ip = s.peer.address();
  st->request.peer_port = s.peer.port();
  s.streams[frame->hd.stream_id] = std::move(st);
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
              const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto* st = self_of(user_data).find(frame->hd.stream_id);
  if (!st) return 0;
  // The request is already lost, so further fields are neither counted nor stored.
  if (st->headers_too_large) return 0;
  // Each field costs its name, its value and 32 bytes of overhead (RFC 9113 6.5.2).
  st->header_bytes += namelen + valuelen + 32;
  if (st->header_bytes > kMaxHeaderBytes) {
    // Decoding goes on (the table must stay in step) but nothing more is kept.
    st->headers_too_large = true;
    st->request.headers = {};
    // Swapping with an empty string releases the storage, which clear would keep.
    std::string().swap(st->cookie);
    return 0;
  }
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  auto& request = st->request;
  if (n == ":method") {
    request.method = v;
  } else if (n == ":path") {
    request.target = v;
  } else if (n == ":authority") {
    request.authority = v;
  } else if (!n.empty() && n.front() == ':') {
    // :scheme: the daemon routes on the path alone.
  } else if (n == "cookie") {
    // HTTP/2 may split the cookie field; HTTP/1.1 readers expect one line. The
    // map holds its place from the first piece and gets the joined line once.
    if (!st->cookie_seen) {
      st->cookie_seen = true;
      request.headers.push("cookie", "");
    } else {
      st->cookie += "; ";
    }
    // Pieces "a=1" and "b=2" end up as "a=1; b=2".
    st->cookie += v;
  } else {
    request.headers.push(n, v);
  }
  return 0;
}

asio::awaitable<void> handle_stream(std::shared_ptr<Session> s, std::shared_ptr<Stream> st);

// A header list over the bound gets 431, as an HTTP/1.1 head over it gets an
// error; whatever body follows is dropped.
void refuse_headers(Session& s, Stream& st, bool ended) {
  static const nghttp2_nv nva[] = {
      {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":status")),
       const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("431")), 7, 3, NGHTTP2_NV_FLAG_NONE},
      {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("content-length")),
       const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("0")), 14, 1, NGHTTP2_NV_FLAG_NONE}};
  // Makes on_data_chunk hand back the window for the body still to come; no coroutine is started
  // that could read it.
  if (!ended) st.body_discard = true;
  // Without a data provider the HEADERS frame itself ends the answer.
  nghttp2_submit_response(s.ng, st.id, nva, 2, nullptr);
  s.wake.set();
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  auto& s = self_of(user_data);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  auto* st = s.find(frame->hd.stream_id);
  if (!st) return 0;
  // May come on the request headers, on a DATA frame or on trailers; each of them ends the body in
  // the same way.
  const bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST && !st->dispatched) {
    st->dispatched = true;
    if (st->headers_too_large) {
      refuse_headers(s, *st, end);
      return 0;
    }
    auto& request = st->request;
    request.headers.group();
    if (st->cookie_seen) request.headers.set("cookie", st->cookie);
    std::string().swap(st->cookie);
    request.has_body = !end;
    if (const auto* length = request.headers.first("content-length")) {
      std::uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      // The length is kept when the whole value is a number; "12a" leaves it unset.
      if (ec == std::errc() && ptr == length->data() + length->size()) request.content_length = n;
    }
    auto shared = s.streams[frame->hd.stream_id];
    // The coroutine owns both the session and the stream, so either may be dropped elsewhere while
    // it runs. An exception ends this one stream's coroutine and goes no further.
    asio::co_spawn(s.executor, handle_stream(s.shared_from_this(), shared), [](std::exception_ptr) {});
  }
  if (end) {
    st->body_eof = true;
    st->body_ready.set();
  }
  return 0;
}

int on_data_chunk(nghttp2_session* ng, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                  std::size_t len, void* user_data) {
  auto* st = self_of(user_data).find(stream_id);
  if (!st || st->body_aborted || st->body_discard) {
    // Dropped bytes still count against the connection window that all streams share; keeping them
    // would in time stall the other uploads. No wake is needed, because feed sets it after the
    // callbacks have run.
    nghttp2_session_consume(ng, stream_id, len);
    return 0;
  }
  st->body.insert(st->body.end(), reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + len);
  // Counts the bytes to be given back later through Session::consume, as automatic window updates
  // are switched off.
  st->unconsumed += len;
  st->body_ready.set();
  return 0;
}

int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  // The flag marks the last frame of the answer, which is the point from which nobody needs the
  // rest of the upload.
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
  auto& s = self_of(user_data);
  auto* st = s.find(frame->hd.stream_id);
  // The answer is out while the client still sends a body nobody reads:
  // drop the rest as it comes rather than leave the upload stalled on the
  // window. (Resetting the stream instead makes some clients discard the
  // complete answer.)
  if (st && !st->body_eof) {
    st->body_discard = true;
    s.finish_body(*st);
    st->body_ready.set();
  }
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
  auto& s = self_of(user_data);
  auto it = s.streams.find(stream_id);
  if (it == s.streams.end()) return 0;
  // Keeps the stream alive through the rest of the callback, since erasing the map entry may drop
  // the last other owner.
  auto st = it->second;
  s.streams.erase(it);
  // Set before finish_body, so that consume credits the connection alone and not a stream nghttp2
  // has finished with.
  st->closed = true;
  s.finish_body(*st);
  st->body_ready.set();
  // Wakes handle_stream if it waits for room in the output, so that it sees the stream is closed
  // and stops.
  st->out_drained.set();
  // A stream reset or closed before its answer is done takes its upstream request with it.
  st->request.abandon->client_gone();
  if (st->response_stream) st->response_stream->abort();
  return 0;
}

ssize_t read_out(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                              std::uint32_t* data_flags, nghttp2_data_source*, void* user_data);

}  // namespace

bool Session::init() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  // Windows open as the routes read, so an upload waits for its reader.
  nghttp2_option_set_no_auto_window_update(option, 1);
  // The session keeps its own copy of the callbacks and options, which is why both are freed right
  // away, whatever the result.
  int rv = nghttp2_session_server_new2(&ng, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    // Keeps the destructor from deleting a session that was not created.
    ng = nullptr;
    return false;
  }
  std::array<nghttp2_settings_entry, 3> settings{{{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
                                                  {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
                                                  {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderBytes}}};
  if (nghttp2_submit_settings(ng, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0) return false;
  // The initial window in SETTINGS applies to streams; the connection window, addressed as stream
  // 0, has to be raised on its own.
  return nghttp2_session_set_local_window_size(ng, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
}

// Runs the receive callbacks before it returns. The wake lets the writer send what the input
// caused, such as a SETTINGS acknowledgement or a window update. False means nghttp2 cannot go on
// and the connection must end.
bool Session::feed(const char* data, std::size_t size) {
  auto rv = nghttp2_session_mem_recv(ng, reinterpret_cast<const std::uint8_t*>(data), size);
  wake.set();
  return rv >= 0;
}

// Starts a graceful end: the peer learns the last stream accepted, and running streams may finish.
// The writer leaves its loop when nghttp2 then wants neither to read nor to write.
void Session::goaway() {
  // the drain may be seen both when the session starts and when it is told
  if (dead || gone_away) return;
  gone_away = true;
  nghttp2_submit_goaway(ng, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(ng), NGHTTP2_NO_ERROR,
                        nullptr, 0);
  wake.set();
}

void Session::consume(Stream& st, std::size_t n) {
  // Capped because the count is unsigned and would wrap around if more were returned than is
  // outstanding.
  std::size_t give = std::min(n, st.unconsumed);
  st.unconsumed -= give;
  // The count is kept up to date even on a dead connection, but nghttp2 is left alone.
  if (dead || give == 0) return;
  if (st.closed) {
    nghttp2_session_consume_connection(ng, give);
  } else {
    nghttp2_session_consume(ng, st.id, give);
  }
  wake.set();
}

// Nobody reads the rest of the body: give its window back.
void Session::finish_body(Stream& st) {
  st.body.clear();
  consume(st, st.unconsumed);
}

// Called once the writer has stopped. It ends the routes still running: their waits wake up, and
// upstream requests and answer sources are told to stop.
void Session::abandon_streams() {
  // The map is emptied first, so the loop runs over a local copy that nothing called from it can
  // change.
  auto all = std::move(streams);
  streams.clear();
  for (auto& [id, st] : all) {
    st->closed = true;
    st->body_ready.set();
    st->out_drained.set();
    st->request.abandon->client_gone();
    if (st->response_stream) st->response_stream->abort();
  }
}

// The single place that writes to the socket, so frames go out whole and in the order nghttp2
// chose. Its last step sets writer_done, which run_session waits for before it closes the socket.
asio::awaitable<void> Session::writer() {
  auto self = shared_from_this();
  std::string out;
  boost::system::error_code ec;
  while (!dead) {
    out.clear();
    // Gathers small frames into one write. The limit is tested before each frame, so the batch may
    // pass 64 KiB by the last one added.
    while (out.size() < kChunk) {
      const std::uint8_t* data = nullptr;
      auto n = nghttp2_session_mem_send(ng, &data);
      if (n < 0) {
        dead = true;
        break;
      }
      if (n == 0) break;
      // Copied at once, because the pointer from nghttp2 holds until the next call to mem_send.
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (dead) break;
    if (out.empty()) {
      // Reached after a GOAWAY when the last stream is done; waiting here instead would keep an
      // idle connection open.
      if (!nghttp2_session_want_read(ng) && !nghttp2_session_want_write(ng)) break;
      co_await wake.wait();
      wake.reset();
      continue;
    }
    co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  dead = true;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  // Ends the read that run_session may be waiting in, so that it notices the end of the
  // connection.
  socket.cancel(ec);
  writer_done.set();
}

namespace {

// Called by nghttp2 from inside the writer's mem_send when the peer's window has room. With 40000
// bytes waiting and a length of 16384 it returns 16384, 16384 and 7232, and the last call also
// sets the end flag if out_eof is set.
ssize_t read_out(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                              std::uint32_t* data_flags, nghttp2_data_source*, void* user_data) {
  auto* st = self_of(user_data).find(stream_id);
  // This code makes nghttp2 reset the one stream; the connection goes on.
  if (!st) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  std::size_t n = std::min(length, st->out_pending());
  std::copy_n(st->out.data() + st->out_pos, n, buf);
  st->out_pos += n;
  if (st->out_pos == st->out.size()) {
    st->out.clear();
    st->out_pos = 0;
  }
  // Lets handle_stream read more from its source as soon as the backlog is under the limit,
  // without waiting for it to empty.
  if (st->out_pending() < kOutHigh) st->out_drained.set();
  if (st->out_pending() == 0) {
    if (st->out_eof) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    } else if (n == 0) {
      // nghttp2 stops asking for this stream until nghttp2_session_resume_data is called, as
      // handle_stream does after each chunk.
      return NGHTTP2_ERR_DEFERRED;
    }
  }
  return static_cast<ssize_t>(n);
}

// Takes one request from dispatch to the end of its answer. After each wait that can outlast the
// stream it checks whether the stream or the connection has gone before it touches nghttp2.
asio::awaitable<void> handle_stream(std::shared_ptr<Session> s, std::shared_ptr<Stream> st) {
  auto& request = st->request;
  request.body_stream = std::make_shared<H2Body>(s, st);
  Trace trace(request);
  // HTTP/2 has no protocol switch: WebSocket routes answer as for any
  // request that cannot upgrade.
  auto outcome = co_await s->service.handle(request, false);
  auto& response = outcome.response;
  if (request.abandon->gone()) {
    // Reset while its answer was being made: nobody to answer.
    if (response.stream) {
      response.stream->abort();
      co_await response.stream->finish();
    }
    // The reader owns the stream that owns this request, so this early way out must break the
    // circle too, or neither would be freed.
    request.body_stream.reset();
    co_return;
  }
  trace.finished(response.status);
  // Stored before the next suspension, so that a reset arriving from then on can abort the source.
  if (response.stream) st->response_stream = response.stream;

  const bool head = request.method == "HEAD";
  const bool body_follows = !head && status_has_body(response.status);
  // HEAD is included: its answer states the size of the body it leaves out. A streamed body has no
  // known size here, so its headers stay as the route set them.
  if (!response.stream && status_has_body(response.status)) {
    response.headers.set("content-length", std::to_string(response.body.size()));
  }
  if (!response.headers.contains("date")) response.headers.set("date", http::http_date_now());

  std::vector<std::pair<std::string, std::string>> fields;
  // Pseudo-header fields must come before the regular ones.
  fields.emplace_back(":status", std::to_string(response.status));
  for (const auto& h : response.headers) {
    if (is_connection_specific(h.name)) continue;
    fields.emplace_back(h.name, h.value);
  }
  std::vector<nghttp2_nv> nva;
  nva.reserve(fields.size());
  for (auto& [name, value] : fields) {
    // These entries point into the strings in fields, so that vector must not change until the
    // response is submitted.
    nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                             name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
  }

  nghttp2_data_provider provider{};
  provider.read_callback = read_out;
  bool with_data = false;
  if (body_follows) {
    if (!response.stream) {
      st->out = std::move(response.body);
      st->out_eof = true;
      // An empty body needs no provider; the answer then ends with its HEADERS frame.
      with_data = !st->out.empty();
    } else {
      // The provider is attached before any data exists; read_out defers until the first chunk is
      // in.
      with_data = true;
    }
  }
  if (!st->closed && !s->dead) {
    // nghttp2 copies and lower-cases the fields here, so the local vectors need not outlive the
    // call.
    nghttp2_submit_response(s->ng, st->id, nva.data(), nva.size(), with_data ? &provider : nullptr);
    s->wake.set();
  }

  if (response.stream && with_data) {
    std::vector<char> chunk(kChunk);
    bool ok = true;
    for (;;) {
      // Reading stops at 256 KiB waiting. One more chunk may be added just below that, so at most
      // 262143 + 65536 = 327679 bytes wait for a slow peer.
      while (st->out_pending() >= kOutHigh && !st->closed && !s->dead) {
        co_await st->out_drained.wait();
        st->out_drained.reset();
      }
      if (st->closed || s->dead) {
        ok = false;
        break;
      }
      auto n = co_await response.stream->read_some(chunk.data(), chunk.size());
      // The stream may have closed during the read, and its data would then have nowhere to go.
      if (st->closed || s->dead) {
        ok = false;
        break;
      }
      if (!n) {
        // The body broke after the head went out: end the stream early.
        nghttp2_submit_rst_stream(s->ng, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_INTERNAL_ERROR);
        s->wake.set();
        ok = false;
        break;
      }
      st->out.append(chunk.data(), *n);
      if (*n == 0) st->out_eof = true;
      // Also needed after the empty read at the end: read_out has to run once more to set the end
      // flag.
      nghttp2_session_resume_data(s->ng, st->id);
      s->wake.set();
      if (*n == 0) break;
    }
    // Reported when the whole body has been queued; an answer cut short does not count as ended.
    if (ok) trace.end_of_stream(response.status);
  }
  // Runs for every streamed answer that gets this far, including one to HEAD whose body was not
  // read.
  if (response.stream) co_await response.stream->finish();
  st->response_stream.reset();
  // The body reader refers back to the stream and the session.
  request.body_stream.reset();
}

}  // namespace

// Owns the connection from start to close. The bytes in pending were read earlier and go to
// nghttp2 ahead of anything from the socket. When the peer ends its side, the connection is over,
// even for answers still being made.
asio::awaitable<void> run_session(tcp::socket socket, std::string pending, tcp::endpoint peer, Service& service,
                                  std::shared_ptr<DrainSignal> drain) {
  auto executor = co_await asio::this_coro::executor;
  auto s = std::make_shared<Session>(std::move(socket), peer, service, executor);
  boost::system::error_code ec;
  if (!s->init()) {
    logging::warn("corvaned::server", "failed to start an HTTP/2 session");
    s->socket.close(ec);
    co_return;
  }
  // The drain signal holds a weak reference, so its callback does not keep a finished session
  // alive.
  std::weak_ptr<Session> weak = s;
  drain->on_drain = [weak] {
    if (auto session = weak.lock()) session->goaway();
  };
  // A failure here does not return early: the writer is still started, sees dead and sets
  // writer_done, which the wait at the end depends on.
  if (!s->feed(pending.data(), pending.size())) s->dead = true;
  // Covers a drain that began before the callback above was in place.
  if (drain->closing) s->goaway();
  asio::co_spawn(executor, s->writer(), [](std::exception_ptr) {});

  std::vector<char> buf(kChunk);
  while (!s->dead) {
    auto n = co_await s->socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || s->dead) break;
    if (!s->feed(buf.data(), n)) break;
  }
  s->dead = true;
  // With dead already set, this wakes a writer that waits for work, and the cancel below ends a
  // write in progress; either way it reaches writer_done.
  s->wake.set();
  s->socket.cancel(ec);
  co_await s->writer_done.wait();
  drain->on_drain = nullptr;
  // Comes after the writer has finished, so no nghttp2 callback is looking up streams while they
  // are taken away.
  s->abandon_streams();
  s->socket.close(ec);
}

}  // namespace corvaned::server::h2
