/*
 * Pins the text forms of the swarm state: the indented checkpoint JSON and its reading back, the
 * merging of phase output into the payload, and the wording of errors. One fixture state and one
 * checkpoint literal describe the same data. The writer's output is compared with the literal byte
 * for byte, and many of the reader's cases are that literal with one edit. Messages are compared
 * in full, so a change of wording in the code under test fails here.
 */
#include "swarm/state.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace crv::swarm {
namespace {

// Must agree with kCheckpoint value for value; a change to one needs the same change in the other.
SwarmState sample() {
  SwarmState s;
  s.task_id = "t1";
  s.pipeline_id = "swarm-t1-1714557600";
  s.current_phase = 0;
  s.total_phases = 2;
  s.visited_agent_ids = {"writer"};
  s.started_at = "2024-05-01T10:00:00Z";
  s.updated_at = "2024-05-01T10:00:03Z";
  s.payload = Json::object();
  s.payload["phase_0_result"] = Json{{"n", 0}};
  s.phase_results.push_back(
      PhaseOutcome{0, "writer", PhaseStatus::Completed, "2024-05-01T10:00:00Z", "2024-05-01T10:00:03Z", std::nullopt});
  return s;
}

// Member order, the two-space indent and the missing final newline all count, because the text is
// compared whole. The edits in ReaderCases also search for exact pieces of it, spaces included.
constexpr const char* kCheckpoint = R"({
  "task_id": "t1",
  "pipeline_id": "swarm-t1-1714557600",
  "current_phase": 0,
  "total_phases": 2,
  "visited_agent_ids": [
    "writer"
  ],
  "started_at": "2024-05-01T10:00:00Z",
  "updated_at": "2024-05-01T10:00:03Z",
  "payload": {
    "phase_0_result": {
      "n": 0
    }
  },
  "phase_results": [
    {
      "phase_index": 0,
      "agent_id": "writer",
      "status": "Completed",
      "started_at": "2024-05-01T10:00:00Z",
      "completed_at": "2024-05-01T10:00:03Z",
      "error": null
    }
  ]
})";

TEST(SwarmState, CheckpointTextIsPrettyWithoutFinalNewlineAndReadsBack) {
  std::string text = to_json(sample()).dump(2);
  EXPECT_EQ(text, kCheckpoint);
  auto back = parse_state(text);
  ASSERT_TRUE(back) << back.error();
  // Comparing the JSON forms covers all that is written out without needing an equality operator
  // on SwarmState.
  EXPECT_EQ(to_json(*back), to_json(sample()));
}

TEST(SwarmState, NewStateAndEmptyContainers) {
  auto s = SwarmState::create("t", "p", 3);
  // The time comes from the moment of the run, so only its shape can be checked.
  EXPECT_TRUE(std::regex_match(s.started_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(s.updated_at, s.started_at);
  std::string text = to_json(s).dump(2);
  EXPECT_NE(text.find("\"visited_agent_ids\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"payload\": {},"), std::string::npos);
  // phase_results is the last member, so the closing brace follows it with no comma.
  EXPECT_NE(text.find("\"phase_results\": []\n}"), std::string::npos);
}

TEST(SwarmState, MergeKeepsKeyPositionAndRefusesNonObjectPayload) {
  SwarmState s = sample();
  // Key 3 is placed before key 10 on purpose. Sorted as text, phase_10_result would come before
  // phase_3_result, so the expected dump shows that insertion order is kept and that the merge
  // replaces the value in place.
  s.payload["phase_3_result"] = 1;
  s.payload["phase_10_result"] = 2;
  ASSERT_TRUE(s.merge_phase_output(3, Json("x")));
  EXPECT_EQ(s.payload.dump(), R"({"phase_0_result":{"n":0},"phase_3_result":"x","phase_10_result":2})");
  // A null output is still stored: the new key goes to the end with null as its value.
  ASSERT_TRUE(s.merge_phase_output(4, nullptr));
  EXPECT_EQ(s.payload.back(), nullptr);

  // With an array as payload the merge has to fail and leave the array as it was.
  s.payload = Json::array();
  auto r = s.merge_phase_output(1, Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "malformed payload at phase 1: SwarmState.payload is not a JSON Object");
  EXPECT_EQ(s.payload, Json::array());
}

TEST(SwarmError, Texts) {
  EXPECT_EQ(SwarmError::agent_failed("critic", "boom", 2).text(), "agent failed at phase 2 (agent=critic): boom");
  EXPECT_EQ(SwarmError::malformed_payload("m", 10).text(), "malformed payload at phase 10: m");
  EXPECT_EQ(SwarmError::checkpoint_io("/x/y", "cause").text(), "checkpoint I/O error at /x/y: cause");
  EXPECT_EQ(SwarmError::transport("http://h/api", "m").text(), "HTTP transport error for http://h/api: m");
  EXPECT_EQ(SwarmError::aborted("m", 3).text(), "pipeline aborted at phase 3: m");
  EXPECT_TRUE(SwarmError::transport("a", "b").retryable());
  EXPECT_TRUE(SwarmError::malformed_payload("a", 0).retryable());
  EXPECT_FALSE(SwarmError::agent_failed("a", "b", 0).retryable());
  EXPECT_FALSE(SwarmError::checkpoint_io("a", "b").retryable());
}

// Replaces `from` by `to` once in the sample checkpoint text.
std::string edited(const std::string& from, const std::string& to) {
  std::string t = kCheckpoint;
  auto at = t.find(from);
  // The ASSERT_ macros only work in functions returning void, hence EXPECT_NE. If `from` is
  // absent, replace() throws std::out_of_range, which ends the test as well.
  EXPECT_NE(at, std::string::npos) << from;
  return t.replace(at, from.size(), to);
}

TEST(SwarmState, ReaderCases) {
  struct Case {
    std::string text;
    std::string error;  // empty: must read
  };
  // Positional form: the nine values in member order, with each phase result an array too. It also
  // covers a status written as a one-member object, {"Failed":null}.
  const std::string arr9 =
      R"(["t","p",0,1,[],"a","b",{},[[0,"w","Skipped","a","b",null],[1,"w",{"Failed":null},"a","b","e"]]])";
  const Case cases[] = {
      {edited("  \"phase_results\": [", "  \"extra\": 1,\n  \"phase_results\": ["), ""},
      {edited("\"status\": \"Completed\"", "\"status\": \"completed\""),
       "unknown variant `completed`, expected one of `Completed`, `Failed`, `Skipped`"},
      {edited("\"status\": \"Completed\"", "\"status\": 1"), "invalid type: integer `1`, expected variant identifier"},
      {edited(",\n      \"error\": null", ""), ""},
      {edited("\"current_phase\": 0", "\"current_phase\": -1"), "invalid value: integer `-1`, expected u64"},
      {edited("\"current_phase\": 0", "\"current_phase\": 1.0"),
       "invalid type: floating point `1.0`, expected u64"},
      {edited("\"task_id\": \"t1\",\n", ""), "missing field `task_id`"},
      {edited("\"task_id\": \"t1\",\n", "\"task_id\": \"t1\",\n  \"task_id\": \"t2\",\n"), "duplicate field `task_id`"},
      {edited("\"agent_id\": \"writer\",", "\"agent_id\": \"writer\", \"agent_id\": \"w\","),
       "duplicate field `agent_id`"},
      {edited("\"n\": 0", "\"n\": 0, \"n\": 1"), ""},  // payload is free-form
      {arr9, ""},
      {R"(["t","p",0,1,[],"a","b",{}])", "invalid length 8, expected struct SwarmState with 9 elements"},
      {R"(["t","p",0,1,[],"a","b",{},[],1])", "invalid length 10, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct SwarmState"},
      {R"([0])", "invalid type: integer `0`, expected a string"},
  };
  // The input text is streamed into each message because the table's entries have no names.
  for (const auto& c : cases) {
    auto r = parse_state(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << "\n-> " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // A phase_results-less checkpoint names the key that is missing.
  auto r = parse_state(R"({"task_id":"t","pipeline_id":"p","current_phase":0,"total_phases":0,
      "visited_agent_ids":[],"started_at":"a","updated_at":"b","payload":{}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `phase_results`");
  // The table only proves that this form reads; here the values are checked to have landed in the
  // right members.
  auto arr = parse_state(arr9);
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->phase_results[0].status, PhaseStatus::Skipped);
  EXPECT_EQ(arr->phase_results[1].status, PhaseStatus::Failed);
  EXPECT_EQ(arr->phase_results[1].error, "e");
}

}  // namespace
}  // namespace crv::swarm
