/*
 * Tests the path that carries a backend's event stream to the user interface. Text chunks are
 * joined on character boundaries, cut into blocks, parsed into named JSON events, renamed,
 * numbered and emitted, while the closing "done" event is kept back to form the returned result.
 * Scripted bodies stand in for the network and a recording sink for the interface, so event order
 * and exact JSON can be compared. A cancel channel runs alongside, and the relay looks at it
 * between reads.
 */
#include "desktop/sse_relay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace crv::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Clock = std::chrono::steady_clock;

// Puts each event on one line as its name, a space and compact JSON. Comparing text also checks
// the order of keys, which comparing JSON values might not.
std::vector<std::string> flat(const std::vector<SseEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name + " " + to_compact(e.data));
  return out;
}

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

// The parser works on complete text: a block counts only when a blank line ends it, and it needs
// both a name and data that parses as JSON. The field prefixes must match exactly, including
// letter case and the space after the colon. If a field is repeated the last line wins, so two
// data lines are not joined. A name keeps its trailing blank, which is why one expected line has
// two spaces.
TEST(ParseSseEvents, Table) {
  const ParseCase cases[] = {
      {"one block", "event: token\ndata: {\"t\":\"a\"}\n\n", {"token {\"t\":\"a\"}"}},
      {"CRLF lines", "event: token\r\ndata: {\"t\":1}\r\n\r\n", {"token {\"t\":1}"}},
      {"two blocks", "event: a\ndata: 1\n\nevent: b\ndata: 2\n\n", {"a 1", "b 2"}},
      {"repeated data lines: the last counts", "event: t\ndata: {\"n\":1}\ndata: {\"n\":2}\n\n", {"t {\"n\":2}"}},
      {"repeated name lines: the last counts", "event: a\nevent: b\ndata: 0\n\n", {"b 0"}},
      {"name without the space", "event:token\ndata: {}\n\n", {}},
      {"capital E", "Event: token\ndata: {}\n\n", {}},
      {"data without the space", "event: t\ndata:{}\n\n", {}},
      {"no data line", "event: token\n\n", {}},
      {"data alone is empty", "event: token\ndata: \n\n", {}},
      {"data not JSON", "event: token\ndata: {\n\n", {}},
      {"array and number data", "event: a\ndata: [1,2]\n\nevent: b\ndata: 5\n\n", {"a [1,2]", "b 5"}},
      {"comments, id and retry ignored", ": hi\nid: 7\nretry: 10\nevent: t\ndata: true\n\n", {"t true"}},
      {"name kept untrimmed", "event: tok \ndata: 1\n\n", {"tok  1"}},
      {"unterminated block", "event: t\ndata: 1\n", {}},
      {"keys keep their order", "event: t\ndata: {\"z\":1,\"a\":2}\n\n", {"t {\"z\":1,\"a\":2}"}},
      {"data before the name in the block", "data: 3\nevent: t\n\n", {"t 3"}},
  };
  // The case name is printed on failure, since all rows share this one assertion.
  for (const auto& c : cases) EXPECT_THAT(flat(parse_sse_events(c.text)), ElementsAreArray(c.expected)) << c.name;
}

class RecordingSink final : public EventSink {
 public:
  // Keeps events in the order they were emitted, in the same form as flat().
  void emit(std::string_view name, const Json& payload) override {
    lines.push_back(std::string(name) + " " + to_compact(payload));
  }
  std::vector<std::string> lines;
};

// What a scripted body saw; outlives the body, which the relay drops.
struct BodyLog {
  // Runs inside a read with that read's index, counted from 0, so a test can act at an exact point
  // of the relay loop.
  std::function<void(int)> on_call;
  // How long each read was allowed to wait, worked out from the deadline it was given.
  std::vector<std::chrono::milliseconds> waits;
  int calls = 0;
};

// Hands out scripted reads, then the end of the body.
class ScriptedBody final : public ChunkSource {
 public:
  // The log is optional: a test that does not look at the reads gets a private one.
  ScriptedBody(std::deque<ChunkRead> reads, std::shared_ptr<BodyLog> log = std::make_shared<BodyLog>())
      : reads_(std::move(reads)), log_(std::move(log)) {}
  // Returns at once whatever the deadline, so scripted timeouts cost no real time. The hook runs
  // before the counter goes up, which is why the first read reports index 0.
  ChunkRead next(Clock::time_point deadline) override {
    log_->waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (log_->on_call) log_->on_call(log_->calls);
    ++log_->calls;
    // Once the script is used up the body ends normally, so tests need not write an end marker.
    if (reads_.empty()) return {ChunkRead::Kind::End, {}};
    ChunkRead r = std::move(reads_.front());
    reads_.pop_front();
    return r;
  }

 private:
  std::deque<ChunkRead> reads_;
  // Shared with the test, because the relay owns the body and destroys it before the test looks at
  // the log.
  std::shared_ptr<BodyLog> log_;
};

ChunkRead chunk(std::string s) { return {ChunkRead::Kind::Chunk, std::move(s)}; }
ChunkRead timeout() { return {ChunkRead::Kind::Timeout, {}}; }
ChunkRead read_error(std::string s) { return {ChunkRead::Kind::Error, std::move(s)}; }

// Builds one complete block including its closing blank line. Cases about broken or split blocks
// write their text by hand instead.
std::string ev(const char* name, const char* data) { return std::string("event: ") + name + "\ndata: " + data + "\n\n"; }

// The reads to play, the lines the sink must have received, and the returned result as compact
// JSON.
struct RelayCase {
  const char* name;
  std::vector<ChunkRead> reads;
  std::vector<std::string> events;
  std::string outcome;
};

// Without a "done" event the result is "failed". An earlier error event fills in the error text,
// or "Unknown error" if it carries no message, but a later "done" replaces everything, even
// clearing the error. A read failure is the exception: it adds its text and leaves the status of
// an earlier "done" alone. Only a "done" that reports failure with an error emits an extra
// agent:error; a completed one just returns the text.
TEST(RelaySseEvents, Table) {
  // The result carries output_instance_id under the name deliverable_id. total_rounds has to be a
  // whole, non-negative number and keeps its low 32 bits: 4294967298 is 2^32 + 2 and comes out as
  // 2.
  const std::string kDone = R"({"status":"completed","output_instance_id":"x","total_rounds":2})";
  // Each parsed event takes the next number, even if it is then not emitted or cannot hold one. In
  // the renaming case round_complete is 1, the unknown foo takes 2, the array and the plain number
  // take 3 and 4, so tool_progress shows 5. A _seq sent by the backend is overwritten in place.
  // Blocks that do not parse take no number. The relay cuts its buffer only at two plain line
  // feeds, so CRLF blocks wait until one arrives and are lost if none does.
  const RelayCase cases[] = {
      {"tokens then done",
       {chunk(ev("token", R"({"t":"a"})") + ev("token", R"({"t":"b"})")), chunk(ev("done", kDone.c_str()))},
       {R"(agent:token {"t":"a","_seq":1})", R"(agent:token {"t":"b","_seq":2})"},
       R"({"task_id":"t1","status":"completed","deliverable_id":"x","total_rounds":2,"error":null})"},
      {"block split across chunks",
       {chunk("event: tok"), chunk("en\ndata: {\"a\""), chunk(":1}\n"), chunk("\n")},
       {R"(agent:token {"a":1,"_seq":1})"},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"CRLF blocks wait for a plain blank line",
       {chunk("event: token\r\ndata: {}\r\n\r\nevent: injection\r\ndata: {}\r\n\r\n"), chunk("\n\n")},
       {R"(agent:token {"_seq":1})", R"(agent:injection {"_seq":2})"},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"CRLF blocks never cut are dropped at the end",
       {chunk("event: token\r\ndata: {}\r\n\r\n")},
       {},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"renames, a present _seq, other kinds, unknown names",
       {chunk(ev("round_complete", R"({"_seq":99,"a":1})") + ev("foo", "{}") + ev("tool_call_start", "[1,2]") +
              ev("tool_call_args_delta", "5") + ev("tool_call_progress", "{}") + ev("tool_call_result", "{}"))},
       {R"(agent:round {"_seq":1,"a":1})", "agent:tool_start [1,2]", "agent:tool_args_delta 5",
        R"(agent:tool_progress {"_seq":5})", R"(agent:tool_result {"_seq":6})"},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"unparsable blocks do not count",
       {chunk(ev("token", "{") + "event: token\n\n" + ev("token", "{}"))},
       {R"(agent:token {"_seq":1})"},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"session_meta also starts the session",
       {chunk(ev("session_meta", R"({"x":1})"))},
       {R"(agent:session_meta {"x":1,"_seq":1})", R"(session:started {"task_id":"t1","session_id":"s1","agent_id":"a1"})"},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"error without done",
       {chunk(ev("error", R"({"message":"M"})"))},
       {R"(agent:error {"message":"M","_seq":1})"},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":"M"})"},
      {"error without a message",
       {chunk(ev("error", R"({"code":1})"))},
       {R"(agent:error {"code":1,"_seq":1})"},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":"Unknown error"})"},
      {"error then done without error",
       {chunk(ev("error", R"({"message":"M"})") + ev("done", R"({"status":"completed"})"))},
       {R"(agent:error {"message":"M","_seq":1})"},
       R"({"task_id":"t1","status":"completed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"failed done with an error",
       {chunk(ev("done", R"({"status":"failed","error":"E"})"))},
       {R"(agent:error {"task_id":"t1","message":"E"})"},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":"E"})"},
      {"completed done with an error",
       {chunk(ev("done", R"({"status":"completed","error":"E"})"))},
       {},
       R"({"task_id":"t1","status":"completed","deliverable_id":null,"total_rounds":null,"error":"E"})"},
      {"empty done", {chunk(ev("done", "{}"))}, {},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"done not an object", {chunk(ev("done", "[1]"))}, {},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"negative rounds", {chunk(ev("done", R"({"status":"completed","total_rounds":-1})"))}, {},
       R"({"task_id":"t1","status":"completed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"fractional rounds", {chunk(ev("done", R"({"status":"completed","total_rounds":2.5})"))}, {},
       R"({"task_id":"t1","status":"completed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"rounds keep their low 32 bits", {chunk(ev("done", R"({"status":"completed","total_rounds":4294967298})"))}, {},
       R"({"task_id":"t1","status":"completed","deliverable_id":null,"total_rounds":2,"error":null})"},
      {"a later done overrides", {chunk(ev("done", kDone.c_str()) + ev("done", R"({"status":"failed"})"))}, {},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"read failure after done",
       {chunk(ev("done", kDone.c_str())), timeout(), read_error("boom")},
       {},
       R"({"task_id":"t1","status":"completed","deliverable_id":"x","total_rounds":2,"error":"Stream read error: boom"})"},
      {"a chunk that is not UTF-8 is dropped",
       {chunk("event: token\ndata: {\"a\":\"\xff\"}\n\n"), chunk(ev("token", "{}"))},
       {R"(agent:token {"_seq":1})"},
       R"({"task_id":"t1","status":"failed","deliverable_id":null,"total_rounds":null,"error":null})"},
      {"a character split across chunks is carried over",
       {chunk("event: token\ndata: {\"t\":\"caf\xC3"), chunk("\xA9\"}\n\n"), chunk(ev("done", kDone.c_str()))},
       {"agent:token {\"t\":\"caf\xC3\xA9\",\"_seq\":1}"},
       R"({"task_id":"t1","status":"completed","deliverable_id":"x","total_rounds":2,"error":null})"},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    CancelSender tx;
    // The reads are copied into the deque because the table is const while the body moves its
    // entries out.
    StreamResponse r{200, std::make_unique<ScriptedBody>(std::deque<ChunkRead>(c.reads.begin(), c.reads.end()))};
    // The sender stays alive through the call and never sends, so cancelling plays no part in
    // these cases.
    DispatchResult out = relay_sse_events(std::move(r), sink, "t1", "s1", "a1", tx.subscribe());
    EXPECT_THAT(sink.lines, ElementsAreArray(c.events)) << c.name;
    EXPECT_EQ(to_compact(out.to_json()), c.outcome) << c.name;
  }
}

TEST(RelaySseEvents, StatusOutside2xxIsReportedAndTheBodyNotRead) {
  // 199 and 300 lie just outside the accepted range on either side.
  for (int status : {503, 199, 300, 404}) {
    RecordingSink sink;
    CancelSender tx;
    auto raw = std::make_shared<BodyLog>();
    auto body = std::make_unique<ScriptedBody>(std::deque<ChunkRead>{chunk(ev("token", "{}"))}, raw);
    DispatchResult out = relay_sse_events(StreamResponse{status, std::move(body)}, sink, "t1", "s1", "a1", tx.subscribe());
    std::string text = "Backend returned HTTP " + std::to_string(status) +
                       " \xE2\x80\x94 the engine may still be starting. Please retry in a moment.";
    // The body holds a valid token event, so reading it would have emitted something; the count
    // proves that it was not touched.
    EXPECT_EQ(raw->calls, 0);
    // Two events in fixed order: the message for the user, then the end of the task. The bytes E2
    // 80 94 in the text are a dash in UTF-8.
    EXPECT_THAT(sink.lines, ElementsAre("agent:error " + to_compact(Json{{"task_id", "t1"}, {"message", text}}),
                                        "task:failed " + to_compact(Json{{"task_id", "t1"},
                                                                         {"status", "failed"},
                                                                         {"deliverable_id", nullptr},
                                                                         {"error", text}})));
    EXPECT_EQ(out.status, "failed");
    EXPECT_EQ(out.error, text);
  }
}

TEST(RelaySseEvents, CancelIsSampledEveryRoundAndKeepsAnEarlierDone) {
  RecordingSink sink;
  CancelSender tx;
  auto raw = std::make_shared<BodyLog>();
  // More timeouts than the test uses up, so the body cannot end by itself before the cancel is
  // noticed.
  auto body = std::make_unique<ScriptedBody>(std::deque<ChunkRead>{
      chunk(ev("done", R"({"status":"completed","output_instance_id":"x","total_rounds":2})")), timeout(), timeout(),
      timeout(), timeout()}, raw);
  // Index 2 is the third read. The signal is sent while that read is under way, it still returns
  // its timeout, and the relay sees the signal at the start of the next round.
  raw->on_call = [&](int call) {
    if (call == 2) tx.send(true);
  };
  DispatchResult out = relay_sse_events(StreamResponse{200, std::move(body)}, sink, "t1", "s1", "a1", tx.subscribe());
  EXPECT_EQ(raw->calls, 3);  // the round after the signal did not wait for data
  // Each wait is capped at 120 ms, which bounds how long a cancel can go unnoticed while the
  // backend is silent.
  for (auto w : raw->waits) EXPECT_LE(w.count(), 120);
  // The emitted event has a null deliverable even though a "done" had already arrived with one;
  // only the returned result below keeps the deliverable and the round count.
  EXPECT_THAT(sink.lines, ElementsAre(R"(agent:error {"task_id":"t1","message":"Cancelled by user"})",
                                      R"(task:failed {"task_id":"t1","status":"cancelled","deliverable_id":null})"));
  EXPECT_EQ(to_compact(out.to_json()),
            R"({"task_id":"t1","status":"cancelled","deliverable_id":"x","total_rounds":2,"error":"Cancelled by user"})");
}

TEST(RelaySseEvents, ClosedChannelNeverReadsAsCancel) {
  RecordingSink sink;
  auto tx = std::make_unique<CancelSender>();
  CancelReceiver rx = tx->subscribe();
  // Destroys the sender while the receiver lives on, as when the owner of a task goes away without
  // cancelling it.
  tx.reset();
  EXPECT_TRUE(rx.closed());
  DispatchResult out = relay_sse_events(
      StreamResponse{200, std::make_unique<ScriptedBody>(std::deque<ChunkRead>{timeout(), chunk(ev("done", R"({"status":"completed"})"))})},
      sink, "t1", "s1", "a1", std::move(rx));
  // The timeout in front forces a further round with the closed channel before "done" arrives, so
  // treating closed as cancelled would show up here.
  EXPECT_EQ(out.status, "completed");
}

TEST(CancelChannel, SendNeedsALiveReceiver) {
  CancelSender tx;
  // No receiver exists yet, so the value reaches nobody and send() says so.
  EXPECT_FALSE(tx.send(true));
  {
    CancelReceiver rx = tx.subscribe();
    // The earlier send left no trace: a new receiver starts out as not cancelled.
    EXPECT_FALSE(rx.get());
    EXPECT_TRUE(tx.send(true));
    EXPECT_TRUE(rx.get());
  }
  // The only receiver ended with the block, so sending fails again.
  EXPECT_FALSE(tx.send(true));
}

// Each push returns the text that is complete so far and holds back an unfinished character at the
// end. An empty string means that nothing is complete yet; nullopt means that the chunk held
// invalid bytes and was dropped.
TEST(Utf8Joiner, CarriesOnlyIncompleteCharacters) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::optional<std::string>> out;
  };
  // In the two-byte case the first push returns "x" and holds back C3; the second puts it in front
  // of A9 and returns the whole character followed by "y". In the last case E2 82 is held back,
  // but "zz" cannot complete it, so the two bytes are discarded and "zz" is returned unharmed.
  const Case cases[] = {
      {"ascii", {"ab", "c"}, {"ab", "c"}},
      {"two-byte split", {"x\xC3", "\xA9y"}, {"x", "\xC3\xA9y"}},
      {"four-byte split thrice", {"\xF0", "\x9F", "\x98", "\x80!"}, {"", "", "", "\xF0\x9F\x98\x80!"}},
      {"invalid byte drops the chunk", {"a\xFF", "b"}, {std::nullopt, "b"}},
      {"an uncompleted carry is dropped, the chunk kept", {"a\xE2\x82", "zz"}, {"a", "zz"}},
  };
  for (const auto& c : cases) {
    // One joiner for all chunks of a case, since the held-back bytes live in it between pushes.
    Utf8Joiner j;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(j.push(c.chunks[i]), c.out[i]) << c.name << " #" << i;
  }
}

TEST(AgentEventNames, TableHasTwentyEightRowsAndDropsDone) {
  const char* names[] = {"token", "token_reset", "injection", "human_injection", "session_meta", "turn_started",
                         "turn_complete", "round_complete", "synthesis_started", "transcript_summarized",
                         "tool_call_start", "tool_call_args_delta", "tool_call_progress", "tool_call_result",
                         "approval_requested", "user_input_requested", "delegation_start", "delegation_token",
                         "delegation_round", "delegation_end", "delegation_tool_start", "delegation_tool_result",
                         "delegation_approval_requested", "round_table_started", "round_table_paused",
                         "moderator_decision", "participants_changed", "error"};
  // A null result means that the event is not passed on, so each of these names must map to
  // something.
  for (const char* n : names) EXPECT_NE(agent_event_name(n), nullptr) << n;
  // Most of the mapping just adds a prefix, but some names are shortened as well, so it cannot be
  // replaced by putting "agent:" in front.
  EXPECT_STREQ(agent_event_name("round_complete"), "agent:round");
  EXPECT_STREQ(agent_event_name("tool_call_args_delta"), "agent:tool_args_delta");
  // "done" ends up in the returned result instead of being emitted, so it must have no entry.
  EXPECT_EQ(agent_event_name("done"), nullptr);
  // Lookup is case-sensitive, in line with the exact matching in the parser.
  EXPECT_EQ(agent_event_name("Token"), nullptr);
}

}  // namespace
}  // namespace crv::desktop
