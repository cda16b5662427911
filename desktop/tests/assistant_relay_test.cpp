/*
 * Runs scripted response bodies through the assistant stream relay and checks two results: the
 * events emitted on the way and the outcome returned at the end. `Body` plays the network by
 * handing out prepared chunks, idle periods and errors, while `Sink` records what the relay emits.
 * The relay call returns only when the stream has ended, failed, been cancelled or run out of
 * time, so the checks follow it directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "desktop/assistant_dispatch.hpp"

namespace crv::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using ::testing::ElementsAreArray;

// Stores each event as its name, a space and the compact JSON, so one comparison covers order,
// name, key order and values.
class Sink final : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    lines.push_back(std::string(name) + " " + to_compact(payload));
  }
  std::vector<std::string> lines;
};

// Hands out scripted reads, then the end of the body; `on_call` runs before each.
class Body final : public ChunkSource {
 public:
  Body(std::deque<ChunkRead> reads, std::function<void(int)> on_call = {})
      : reads_(std::move(reads)), on_call_(std::move(on_call)) {}
  ChunkRead next(Clock::time_point deadline) override {
    // The hook receives the zero-based number of the call, as `calls_` is raised only afterwards.
    // This lets a test act at an exact point in the stream.
    if (on_call_) on_call_(calls_);
    ++calls_;
    if (reads_.empty()) return {ChunkRead::Kind::End, {}};
    ChunkRead r = std::move(reads_.front());
    reads_.pop_front();
    // Nothing arrives before the deadline.
    if (r.kind == ChunkRead::Kind::Timeout) std::this_thread::sleep_until(deadline);
    return r;
  }

 private:
  std::deque<ChunkRead> reads_;
  std::function<void(int)> on_call_;
  int calls_ = 0;
};

ChunkRead chunk(std::string s) { return {ChunkRead::Kind::Chunk, std::move(s)}; }
ChunkRead idle() { return {ChunkRead::Kind::Timeout, {}}; }
// The empty line at the end completes the event block; a chunk without it leaves the block
// pending.
std::string ev(const char* name, const char* data) { return std::string("event: ") + name + "\ndata: " + data + "\n\n"; }

TEST(AssistantRelay, Table) {
  // The outcome starts as "failed" and a done event sets it to that event's status, or to
  // "completed" if it has none. The latest error message is kept, but a later done without an
  // error clears it. A read failure after done adds its error text yet keeps the status and
  // answer.
  struct Case {
    const char* name;
    std::vector<ChunkRead> reads;
    std::vector<std::string> events;
    std::string outcome;
  };
  // `_seq` counts events whose names are not forwarded too: "foo" takes 1, so the done after it
  // carries 2. A payload that is not an object is passed on without the number. Rounds of -1 or
  // 2.5 become null, and 4294967298, which is 2^32 + 2, comes out as 2. In the CRLF case the final
  // done block lacks its empty line, so it is never emitted and the status stays "failed".
  const Case cases[] = {
      {"tokens then done",
       {chunk(ev("token", "{\"t\":1}") + ev("token", "{\"t\":2}")),
        chunk(ev("done", R"({"status":"completed","answer":"A","total_rounds":2})"))},
       {R"(assistant:token {"t":1,"_seq":1})", R"(assistant:token {"t":2,"_seq":2})",
        R"(assistant:done {"status":"completed","answer":"A","total_rounds":2,"_seq":3})"},
       R"({"conversation_id":"c","status":"completed","answer":"A","total_rounds":2,"error":null})"},
      {"done without status, unknown name counted",
       {chunk(ev("foo", "{}") + ev("done", "{}"))},
       {R"(assistant:done {"_seq":2})"},
       R"({"conversation_id":"c","status":"completed","answer":null,"total_rounds":null,"error":null})"},
      {"done not an object",
       {chunk(ev("done", "[1]"))},
       {R"(assistant:done [1])"},
       R"({"conversation_id":"c","status":"completed","answer":null,"total_rounds":null,"error":null})"},
      {"error only; without message",
       {chunk(ev("error", R"({"message":"M"})")), chunk(ev("error", "{}"))},
       {R"(assistant:error {"message":"M","_seq":1})", R"(assistant:error {"_seq":2})"},
       R"({"conversation_id":"c","status":"failed","answer":null,"total_rounds":null,"error":"Unknown error"})"},
      {"error then done without error",
       {chunk(ev("error", R"({"message":"M"})") + ev("done", R"({"status":"x","total_rounds":-1})"))},
       {R"(assistant:error {"message":"M","_seq":1})", R"(assistant:done {"status":"x","total_rounds":-1,"_seq":2})"},
       R"({"conversation_id":"c","status":"x","answer":null,"total_rounds":null,"error":null})"},
      {"fractional and huge rounds",
       {chunk(ev("done", R"({"total_rounds":2.5})")), chunk(ev("done", R"({"total_rounds":4294967298})"))},
       {R"(assistant:done {"total_rounds":2.5,"_seq":1})", R"(assistant:done {"total_rounds":4294967298,"_seq":2})"},
       R"({"conversation_id":"c","status":"completed","answer":null,"total_rounds":2,"error":null})"},
      {"crlf blocks wait for a line feed pair; a split block and character join",
       {chunk("event: token\r\ndata: {\"a\":1}\r\n\r\n"), idle(), chunk("event: round_complete\ndata: {\"b\":\"\xC3"),
        chunk("\xA9\"}\n\nevent: done\ndata: {}")},
       {R"(assistant:token {"a":1,"_seq":1})", "assistant:round {\"b\":\"\xC3\xA9\",\"_seq\":2}"},
       R"({"conversation_id":"c","status":"failed","answer":null,"total_rounds":null,"error":null})"},
      {"read failure keeps the done",
       {chunk(ev("done", R"({"answer":"A"})")), {ChunkRead::Kind::Error, "reset"}},
       {R"(assistant:done {"answer":"A","_seq":1})"},
       R"({"conversation_id":"c","status":"completed","answer":"A","total_rounds":null,"error":"Stream read error: reset"})"},
  };
  for (const auto& c : cases) {
    Sink sink;
    // The reads are copied into a fresh queue because `Body` consumes them and the table is const.
    StreamResponse r{200, std::make_unique<Body>(std::deque<ChunkRead>(c.reads.begin(), c.reads.end()))};
    CancelSender tx;
    auto out = relay_assistant_sse_events(std::move(r), sink, "c", tx.subscribe());
    EXPECT_THAT(sink.lines, ElementsAreArray(c.events)) << c.name;
    EXPECT_EQ(to_compact(out.to_json()), c.outcome) << c.name;
  }
}

// With a status of 502 the body plays no part: the relay emits a single error event, without
// `_seq`, and repeats the same text in the outcome.
TEST(AssistantRelay, NonSuccessStatusIsReportedOnce) {
  Sink sink;
  CancelSender tx;
  auto out = relay_assistant_sse_events(StreamResponse{502, std::make_unique<Body>(std::deque<ChunkRead>{})}, sink, "c",
                                        tx.subscribe());
  const std::string text = "Backend returned HTTP 502 \xE2\x80\x94 the engine may still be starting. Please retry in a moment.";
  EXPECT_THAT(sink.lines, ElementsAreArray({"assistant:error " + to_compact(Json{{"conversation_id", "c"}, {"message", text}})}));
  EXPECT_EQ(out.status, "failed");
  EXPECT_EQ(out.error, text);
}

TEST(AssistantRelay, CancelWhileIdleAndTotalLimit) {
  Sink sink;
  CancelSender tx;
  auto body = std::make_unique<Body>(std::deque<ChunkRead>{chunk(ev("done", R"({"answer":"A","total_rounds":1})")), idle(), idle()},
                                     [&](int call) {
                                       // Call 0 delivers the done event and call 1 is idle. The
                                       // cancel is sent at the start of call 2, which is idle as
                                       // well, so the relay has to notice it with no further data
                                       // arriving.
                                       if (call == 2) tx.send(true);
                                     });
  auto out = relay_assistant_sse_events(StreamResponse{200, std::move(body)}, sink, "c", tx.subscribe());
  // The two closing events come from the relay rather than the stream, so they carry no `_seq`.
  // The outcome below takes its status and error from the cancel but keeps the answer and rounds
  // already received.
  EXPECT_THAT(sink.lines, ElementsAreArray({
                              std::string(R"(assistant:done {"answer":"A","total_rounds":1,"_seq":1})"),
                              std::string(R"(assistant:error {"conversation_id":"c","message":"Cancelled by user"})"),
                              std::string(R"(assistant:done {"conversation_id":"c","status":"cancelled","error":"Cancelled by user"})"),
                          }));
  EXPECT_EQ(to_compact(out.to_json()),
            R"({"conversation_id":"c","status":"cancelled","answer":"A","total_rounds":1,"error":"Cancelled by user"})");

  // A turn whose time is up ends as a read failure.
  Sink late;
  CancelSender tx2;
  // Each idle read sleeps until its deadline. At 1 ms apiece about 30 of them use up the 30 ms
  // limit, so 100 are enough to keep the body from ending first, which would hide the timeout.
  std::deque<ChunkRead> forever(100, idle());
  auto timed = relay_assistant_sse_events(StreamResponse{200, std::make_unique<Body>(std::move(forever))}, late, "c",
                                          tx2.subscribe(), Clock::now() + std::chrono::milliseconds(30),
                                          std::chrono::milliseconds(1));
  EXPECT_EQ(timed.error, "Stream read error: operation timed out");
  // Running out of time emits no event; only the outcome reports it.
  EXPECT_TRUE(late.lines.empty());
}

}  // namespace
}  // namespace crv::desktop
