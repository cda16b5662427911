/*
 * Pins down how agent dispatch picks its backend address and storage directory, how cancel
 * channels and the task queue treat repeated ids, and how values are encoded or refused for HTTP.
 * The cancel registry and the queue are reached through free functions and outlive a single call,
 * so the tests use their own ids and remove what they add.
 */
#include "desktop/agent_dispatch.hpp"

#include <gtest/gtest.h>

#include "desktop/agent_http.hpp"

namespace crv::desktop {
namespace {

TEST(ResolveBackendBase, SourcesInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> resolved;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // A source that is blank or unusable falls through to the next one: "  / " trims to nothing,
  // "abc" is no number and 70000 exceeds 65535. With no source left, port 9370 is used. "/api" is
  // appended after trailing slashes are dropped.
  const Case cases[] = {
      {"resolved first, slashes dropped", " http://127.0.0.1:5000/// ", {{"INTERNAL_API_BASE_URL", "http://x:1"}},
       "http://127.0.0.1:5000/api"},
      {"resolved but blank", "  / ", {{"INTERNAL_API_BASE_URL", " http://10.0.0.5:8000/// "}},
       "http://10.0.0.5:8000/api"},
      {"env only slashes", std::nullopt, {{"INTERNAL_API_BASE_URL", "//"}, {"PORT", "8001"}},
       "http://127.0.0.1:8001/api"},
      {"backend port not a number", std::nullopt, {{"CORVANE_BACKEND_PORT", "abc"}, {"PORT", "8000"}},
       "http://127.0.0.1:8000/api"},
      {"backend port too large", std::nullopt, {{"CORVANE_BACKEND_PORT", "70000"}, {"PORT", "8000"}},
       "http://127.0.0.1:8000/api"},
      {"plus and blanks", std::nullopt, {{"CORVANE_BACKEND_PORT", " +8002 "}}, "http://127.0.0.1:8002/api"},
      {"nothing", std::nullopt, {}, "http://127.0.0.1:9370/api"},
  };
  for (const auto& c : cases) {
    connection::ConnectionState state;
    if (c.resolved) {
      state.resolved.emplace();
      state.resolved->base_url = *c.resolved;
    }
    Environment env(c.env);
    EXPECT_EQ(agent_dispatch::resolve_backend_base(&state, env), c.expected) << c.name;
  }
}

TEST(ResolveStorageDir, NeedsTheVariable) {
  EXPECT_EQ(agent_dispatch::resolve_storage_dir(Environment()).error().full(), "STORAGE_DIR not set");
  // The byte 0xFF cannot occur in UTF-8, and such a value is reported exactly like an unset
  // variable.
  EXPECT_EQ(agent_dispatch::resolve_storage_dir(Environment(std::map<std::string, std::string>{{"STORAGE_DIR", "\xff"}})).error().full(),
            "STORAGE_DIR not set");
  EXPECT_EQ(*agent_dispatch::resolve_storage_dir(Environment(std::map<std::string, std::string>{{"STORAGE_DIR", "/s"}})), "/s");
}

TEST(CancelRegistry, ReplacedAndRemovedChannelsNeverCancel) {
  CancelReceiver first = register_agent_cancel("reg-t1");
  CancelReceiver second = register_agent_cancel("reg-t1");
  // Registering an id again closes the earlier receiver without cancelling it, so the signal below
  // reaches only the second one.
  EXPECT_TRUE(first.closed());
  EXPECT_FALSE(first.get());
  EXPECT_TRUE(signal_agent_cancel("reg-t1"));
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(first.get());
  unregister_agent_cancel("reg-t1");
  EXPECT_TRUE(second.closed());
  EXPECT_FALSE(signal_agent_cancel("reg-t1"));
  unregister_agent_cancel("never-registered");
}

TEST(TaskQueue, RemovesEveryEntryOfTheId) {
  // The two q1 entries surround q2, so a removal that stopped at the first match would leave two
  // entries.
  task_queue_append({"q1", "a", "s1", 0, std::nullopt, {}, "/d"});
  task_queue_append({"q2", "a", "s2", 0, std::nullopt, {}, "/d"});
  task_queue_append({"q1", "b", "s3", 0, std::nullopt, {}, "/d"});
  task_queue_remove("q1");
  auto left = task_queue_snapshot();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].task_id, "q2");
  task_queue_remove("q2");
  // Like the size check above, this needs a queue that other tests have left empty.
  EXPECT_EQ(to_compact(*dispatch_status()), R"({"running":[]})");
}

TEST(AgentHttp, PathSegmentsAndHeaderValues) {
  EXPECT_EQ(encode_path_segment("t-1.x_y~"), "t-1.x_y~");
  EXPECT_EQ(encode_path_segment("a b/c?d#e%"), "a%20b%2Fc%3Fd%23e%25");
  // Dots are kept inside a longer segment, but a segment that is just ".." is escaped so that it
  // is not sent as a literal parent step.
  EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(encode_path_segment("\r\n\xc3\xa9"), "%0D%0A%C3%A9");
  EXPECT_TRUE(is_safe_header_value("Europe/Paris"));
  EXPECT_FALSE(is_safe_header_value("a\r\nX: y"));
  // The explicit length keeps the embedded NUL; built from the literal alone, the string would end
  // at "a" and test nothing.
  EXPECT_FALSE(is_safe_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(is_safe_header_value("tab\t"));
}

}  // namespace
}  // namespace crv::desktop
