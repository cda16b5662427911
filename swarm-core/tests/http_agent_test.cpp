/*
 * Checks the client side of a phase: splitting SSE text into events, choosing the backend's base
 * URL, building the request body and turning the backend's answers into a state or an error. The
 * parsing, URL and body tests start no process. The fixture tests share one backend child process
 * per suite and pick its behaviour through the agent name they send. The last test changes the
 * process environment to keep a backend from starting, then puts the environment back.
 */
#include "swarm/http_agent.hpp"

#include <gtest/gtest.h>

#include <map>

#include "sse.hpp"
#include "standin_backend.hpp"
#include "swarm/pipeline.hpp"
#include "test_dirs.hpp"

namespace crv::swarm {
namespace {

TEST(Sse, ParseTable) {
  struct Case {
    std::string text;
    std::string pairs;  // name=data;...
  };
  // The last data line replaces earlier ones instead of being joined to them. Field names need the
  // exact case and a space after the colon. A block yields nothing when its data is missing, empty
  // or not JSON, or when no blank line closes it. The event name is kept as written, so "a " keeps
  // its trailing space.
  const Case cases[] = {
      {"event: token\ndata: {\"a\":1}\n\n", "token={\"a\":1};"},
      {"event: token\r\ndata: 1\r\n\r\n", "token=1;"},
      {"event: a\ndata: 1\ndata: 2\n\n", "a=2;"},
      {"event:a\ndata: 1\n\n", ""},
      {"Event: a\ndata: 1\n\n", ""},
      {"event: a\ndata: {\n\n", ""},
      {"event: a\ndata: \n\n", ""},
      {"event: a\n\n", ""},
      {"event: a\ndata: null\n\nevent: b\ndata: [1,2]\n\n", "a=null;b=[1,2];"},
      {"event: a\ndata: 1\n", ""},  // not closed
      {": comment\nid: 3\nevent: a \ndata: \"x\"\n\n", "a =\"x\";"},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& [name, data] : sse::parse(c.text)) got += name + "=" + data.dump() + ";";
    EXPECT_EQ(got, c.pairs) << c.text;
  }
}

TEST(Sse, BlockBufferKeepsASplitCharacterAndCutsOnlyAtTwoLineFeeds) {
  sse::BlockBuffer b;
  std::string block;
  ASSERT_TRUE(b.append("event: done\ndata: {\"a\":\"\xC3"));
  EXPECT_FALSE(b.next_block(block));
  // C3 A9 is one two-byte character cut between two appends; the first half alone must be held
  // back, not refused as invalid.
  ASSERT_TRUE(b.append("\xA9\"}\n\nevent: x\r\n\r\n"));
  ASSERT_TRUE(b.next_block(block));
  EXPECT_EQ(block, "event: done\ndata: {\"a\":\"\xC3\xA9\"}\n\n");
  // The rest reads \r\n\r\n, which has no two adjacent line feeds, so this buffer sees no end of
  // block.
  EXPECT_FALSE(b.next_block(block));
  // FF cannot occur in UTF-8, so no later bytes could complete it. The append fails, and its two
  // line feeds do not release a block either.
  EXPECT_FALSE(b.append("\xFF\n\n"));
  EXPECT_FALSE(b.next_block(block));
}

TEST(HttpAgent, BackendBaseFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string base;
  };
  // The base URL wins once blanks and trailing slashes are trimmed; "///" trims to nothing and
  // counts as unset. Then CORVANE_BACKEND_PORT is tried before PORT, each skipped when it is not a
  // valid port: 70000 exceeds 65535, so " 8000 " from PORT is used. With neither usable the port
  // is 9370.
  const Case cases[] = {
      {{}, "http://127.0.0.1:9370/api"},
      {{{"INTERNAL_API_BASE_URL", "  http://10.0.0.5:8000///  "}}, "http://10.0.0.5:8000/api"},
      {{{"INTERNAL_API_BASE_URL", "///"}, {"PORT", "8001"}}, "http://127.0.0.1:8001/api"},
      {{{"CORVANE_BACKEND_PORT", "+8080"}, {"PORT", "1"}}, "http://127.0.0.1:8080/api"},
      {{{"CORVANE_BACKEND_PORT", "70000"}, {"PORT", " 8000 "}}, "http://127.0.0.1:8000/api"},
      {{{"CORVANE_BACKEND_PORT", "x"}, {"PORT", "-1"}}, "http://127.0.0.1:9370/api"},
      {{{"CORVANED_API_BASE", "http://ignored:1"}}, "http://127.0.0.1:9370/api"},
  };
  for (const auto& c : cases) {
    EnvReader env = [&](std::string_view n) -> std::optional<std::string> {
      auto it = c.env.find(std::string(n));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(resolve_backend_base(env), c.base);
  }
}

TEST(HttpAgent, RequestBody) {
  auto a = PythonHttpAgent::create("writer", "http://h/api", std::nullopt, 3);
  ASSERT_TRUE(a);
  SwarmState s = SwarmState::create("t1", "p", 5);
  // Phase 3 shows up twice in the body: as the suffix of session_id and, padded to three digits,
  // in session_dir.
  s.current_phase = 3;
  s.visited_agent_ids = {"a", "writer"};
  s.payload["phase_0_result"] = "never sent";
  EXPECT_EQ(a->request_body(s).dump(),
            R"({"task_id":"t1","agent_id":"writer","session_id":"ses-t1-swarm-3","delegation_depth":0,)"
            R"("parent_session_id":null,"visited_agent_ids":["a","writer"],)"
            R"("session_dir":"storage/sessions/t1/pipeline/phase_003","max_rounds":3})");
  auto d = PythonHttpAgent::create("x", "http://h/api");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->max_rounds(), 8u);
}

// Starting a Python process is slow, so the tests share one backend; they stay apart by using
// different task ids.
class AgentOnBackend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { backend_ = new testing::StandinBackend(); }
  // A fatal failure here skips the test body, so a backend that did not start reports its own
  // reason instead of a string of connection errors.
  void SetUp() override { ASSERT_EQ(backend_->error(), ""); }
  static void TearDownTestSuite() {
    // The destructor stops the child, waits for it and removes its storage folder, so the object
    // has to be deleted, not just dropped.
    delete backend_;
    backend_ = nullptr;
  }
  // Runs one phase directly, without the pipeline and so without retries. The state is prepared as
  // the pipeline would do it: the phase number is set and the agent's own id is already the last
  // visited one.
  static SwarmResult<SwarmState> phase(const std::string& agent, std::uint64_t k = 1) {
    auto a = PythonHttpAgent::create(agent, backend_->base(), std::chrono::milliseconds(20000));
    EXPECT_TRUE(a);
    SwarmState s = SwarmState::create("t-" + agent, "p", 3);
    s.current_phase = k;
    s.visited_agent_ids = {"x", agent};
    return a->execute(s);
  }
  static testing::StandinBackend* backend_;
};
testing::StandinBackend* AgentOnBackend::backend_ = nullptr;

TEST_F(AgentOnBackend, PhaseOutcomes) {
  auto ok = phase("ok");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->payload["phase_1_result"].dump(), R"({"status":"completed","agent_id":"ok","phase":1,"attempt":1})");

  auto null = phase("null");
  ASSERT_TRUE(null) << null.error().text();
  // A null done payload is a valid output: the key must exist and hold null, which differs from a
  // phase that stored nothing.
  EXPECT_TRUE(null->payload.contains("phase_1_result"));
  EXPECT_TRUE(null->payload["phase_1_result"].is_null());

  const std::string url = backend_->base() + "/apps/agent/execute";
  const std::pair<std::string, std::string> failures[] = {
      {"array", "malformed payload at phase 1: agent returned non-Object done payload: [1,2]"},
      {"nodone", "malformed payload at phase 1: SSE stream ended without a 'done' event"},
      {"fail_agent", "agent failed at phase 1 (agent=fail_agent): boom"},
      {"failing", "HTTP transport error for " + url + ": HTTP error: HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
  };
  for (const auto& [agent, text] : failures) {
    auto r = phase(agent);
    ASSERT_FALSE(r) << agent;
    EXPECT_EQ(r.error().text(), text);
  }
  auto broken = phase("broken");
  ASSERT_FALSE(broken);
  // Only the start is compared, because the rest is the detail of the failed read.
  EXPECT_EQ(broken.error().text().rfind("HTTP transport error for " + url + ": SSE stream read error: ", 0), 0u)
      << broken.error().text();
}

TEST_F(AgentOnBackend, UnreachableBackendIsATransportError) {
  // free_port closes its socket before returning, so the connection attempt finds no listener.
  int port = testing::free_port();
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api";
  auto a = PythonHttpAgent::create("ok", base);
  ASSERT_TRUE(a);
  auto r = a->execute(SwarmState::create("t", "p", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SwarmError::Kind::Transport);
  EXPECT_EQ(r.error().text().rfind("HTTP transport error for " + base + "/apps/agent/execute: ", 0), 0u);
}

TEST_F(AgentOnBackend, ReadTimeoutEndsASilentPhase) {
  // The limit of 300 ms runs out while the agent is silent, and the timeout is reported as a
  // failed stream read.
  auto a = PythonHttpAgent::create("slow", backend_->base(), std::chrono::milliseconds(300));
  ASSERT_TRUE(a);
  auto r = a->execute(SwarmState::create("t-timeout", "p", 1));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("SSE stream read error: operation timed out"), std::string::npos) << r.error().text();
}

TEST_F(AgentOnBackend, PipelineRetriesAFlakyPhase) {
  testing::TempDir dir;
  auto [tx, rx] = make_channel<PipelineEvent>(128);
  SwarmPipelineBuilder b(dir.path());
  for (auto id : {"ok", "flaky2"})
    b = std::move(b).add_agent(std::make_unique<PythonHttpAgent>(*PythonHttpAgent::create(id, backend_->base())));
  SwarmPipeline p = std::move(b).progress(std::move(tx)).build();
  auto r = p.run(SwarmState::create("t-flaky", "p", 2));
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::uint32_t> retries;
  // The receive loop ends only when the sender is gone, and the old pipeline holds it; without
  // this assignment the loop would keep waiting.
  p = SwarmPipelineBuilder(dir.path()).build();  // releases the sender
  while (auto e = rx.recv())
    if (auto* f = std::get_if<PhaseFailed>(&*e)) retries.push_back(f->retries_left);
  // Two failures leave 2 and then 1 retries; the third attempt succeeds, which matches the attempt
  // number 3 in the output.
  EXPECT_EQ(retries, (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(r->payload["phase_1_result"]["attempt"], 3);
}

// Without a storage folder of its own the stand-in would write into the source
// tree: it is not started, and says why.
TEST(StandinBackendSetUp, NoStorageFolderIsAClearFailure) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing").string();
  const char* was = std::getenv("TMPDIR");
  // Copied before setenv runs, since that call may invalidate the pointer getenv returned.
  const std::string saved = was ? was : "";
  ::setenv("TMPDIR", missing.c_str(), 1);
  testing::StandinBackend backend;
  // Restored before the check, so later tests see the old value. A variable that was unset is
  // removed again, not left empty.
  if (was) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(backend.error(), "cannot make the stand-in backend's storage folder under " + missing +
                                 ": No such file or directory");
}

}  // namespace
}  // namespace crv::swarm
