/*
 * Drives the pipeline with scripted agents in the same process and checks what a run leaves
 * behind: its events, its result, the caller's state and the files on disk. The run helper builds
 * a pipeline, runs it, destroys it to close the event channel and only then collects the events as
 * short strings. Agents are moved into the pipeline, so a test that wants their call record must
 * take it beforehand. The checkpoint tests need no pipeline: they check names and paths and read
 * files written by hand.
 */
#include "swarm/pipeline.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "test_dirs.hpp"

namespace crv::swarm {
namespace {

namespace fs = std::filesystem;

// A phase worker whose attempts follow a script: each entry is the error of
// one attempt, or success (std::nullopt) with the output {"by": id}.
struct Record {
  // Before it is incremented, this is also the index of the script entry for the current attempt.
  std::size_t calls_ = 0;
  // The visited ids each attempt was given, in call order; this shows whether a retry started from
  // a fresh copy.
  std::vector<std::vector<std::string>> seen_;
};

class ScriptedAgent final : public PipelineAgent {
 public:
  ScriptedAgent(std::string id, std::vector<std::optional<SwarmError>> script)
      : id_(std::move(id)), script_(std::move(script)) {}
  // Shared, so the test can still read it after the pipeline has taken and destroyed the agent.
  std::shared_ptr<Record> record() const { return rec_; }
  std::string_view agent_id() const override { return id_; }
  SwarmResult<SwarmState> execute(SwarmState state) override {
    rec_->seen_.push_back(state.visited_agent_ids);
    std::optional<SwarmError> step;
    // Calls past the end of the script succeed. A script of two errors fails twice and succeeds on
    // the third call, and an empty one succeeds at once.
    if (rec_->calls_ < script_.size()) step = script_[rec_->calls_];
    ++rec_->calls_;
    // A failing attempt scribbles on its copy; nothing of it may survive.
    state.payload["scribble"] = rec_->calls_;
    if (step) return tl::unexpected(*step);
    // A successful attempt removes its own mark, so a "scribble" found in a checkpoint could only
    // come from a failed attempt.
    state.payload.erase("scribble");
    // Stores the output under the phase's own key, such as phase_1_result for phase 1.
    if (auto m = state.merge_phase_output(state.current_phase, Json{{"by", id_}}); !m) return tl::unexpected(m.error());
    return state;
  }
 private:
  std::shared_ptr<Record> rec_ = std::make_shared<Record>();
  std::string id_;
  std::vector<std::optional<SwarmError>> script_;
};

// Shortens an event so that a whole run compares as one list: S1:flaky2 is a start, C1 a
// completion, F1(2) a failure with two retries left and Pt3/4 the end of task t3 with four phases.
// The last branch takes any remaining type, so a new event without task_id and total_phases would
// not compile here.
std::string describe(const PipelineEvent& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PhaseStarted>) return "S" + std::to_string(v.phase) + ":" + v.agent_id;
        else if constexpr (std::is_same_v<T, PhaseCompleted>) return "C" + std::to_string(v.phase);
        else if constexpr (std::is_same_v<T, PhaseFailed>)
          return "F" + std::to_string(v.phase) + "(" + std::to_string(v.retries_left) + ")";
        else return "P" + v.task_id + "/" + std::to_string(v.total_phases);
      },
      e);
}

struct Run {
  std::vector<std::string> events;
  // Starts as an error, so a result that was never assigned cannot pass for a success.
  SwarmResult<SwarmState> result = tl::unexpected(SwarmError::aborted("not run", 0));
  SwarmState state;
};

// Runs the agents from phase start and returns the events, the result and the state as the
// pipeline left it. A pin sets the task directory apart from the state's task id.
Run run(const fs::path& root, std::vector<std::unique_ptr<ScriptedAgent>> agents,
        SwarmState state, std::uint64_t start = 0, std::optional<std::string> pin = std::nullopt) {
  // Nothing is read until the run is over and a full channel drops events, so the capacity must
  // exceed the number of events in one run.
  auto [tx, rx] = make_channel<PipelineEvent>(128);
  SwarmPipelineBuilder b(root);
  for (auto& a : agents) b = std::move(b).add_agent(std::move(a));
  b = std::move(b).progress(std::move(tx));
  if (pin) b = std::move(b).checkpoint_task(*pin);
  Run r;
  {
    // The inner scope destroys the pipeline, and the sender with it, before the receive loop; that
    // loop ends only when no sender is left.
    SwarmPipeline p = std::move(b).build();
    // The pipeline works on this state in place, so its changes can be checked even when the
    // result is an error.
    r.result = p.run_from_phase(state, start);
  }
  while (auto e = rx.recv()) r.events.push_back(describe(*e));
  r.state = state;
  return r;
}

// Returns the bytes unchanged; a file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(Pipeline, RetriesCheckpointsAndFailureRecord) {
  testing::TempDir dir;
  auto transport = SwarmError::transport("http://x/api/apps/agent/execute", "HTTP error: 500");
  std::vector<std::unique_ptr<ScriptedAgent>> agents;
  agents.push_back(std::make_unique<ScriptedAgent>("ok", std::vector<std::optional<SwarmError>>{}));
  agents.push_back(std::make_unique<ScriptedAgent>(
      "flaky2", std::vector<std::optional<SwarmError>>{transport, SwarmError::malformed_payload("m", 1)}));
  // An agent_failed error is final: the run stops after one attempt and reports F2(0), while
  // transport and malformed payload errors are tried again.
  agents.push_back(std::make_unique<ScriptedAgent>(
      "err", std::vector<std::optional<SwarmError>>{SwarmError::agent_failed("err", "boom", 2)}));
  // Taken now because the agents are moved away in the call to run.
  auto flaky = agents[1]->record();
  auto err = agents[2]->record();
  auto r = run(dir.path(), std::move(agents), SwarmState::create("t1", "swarm-t1-1", 3));

  EXPECT_EQ(r.events, (std::vector<std::string>{"S0:ok", "C0", "S1:flaky2", "F1(2)", "F1(1)", "C1", "S2:err", "F2(0)"}));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text(), "agent failed at phase 2 (agent=err): boom");
  EXPECT_EQ(flaky->calls_, 3u);
  EXPECT_EQ(err->calls_, 1u);
  // Every attempt of phase 1 saw the same copy: the agent id appended once.
  for (const auto& v : flaky->seen_) EXPECT_EQ(v, (std::vector<std::string>{"ok", "flaky2"}));

  fs::path pdir = pipeline_dir(dir.path(), "t1");
  EXPECT_TRUE(fs::exists(pdir / "phase_000.json"));
  EXPECT_TRUE(fs::exists(pdir / "phase_001.json"));
  EXPECT_FALSE(fs::exists(pdir / "phase_002.json"));
  auto one = parse_state(read(pdir / "phase_001.json"));
  ASSERT_TRUE(one) << one.error();
  // A checkpoint holds the number of the phase just finished, not of the next one to run.
  EXPECT_EQ(one->current_phase, 1u);
  ASSERT_EQ(one->phase_results.size(), 2u);
  EXPECT_EQ(one->phase_results[1].agent_id, "flaky2");
  // The exact dump also proves that the two failed attempts of phase 1 left no "scribble" behind.
  EXPECT_EQ(one->payload.dump(), R"({"phase_0_result":{"by":"ok"},"phase_1_result":{"by":"flaky2"}})");

  std::string failed = read(pdir / "phase_002_FAILED.json");
  auto j = Json::parse(failed);
  // The record ends at its closing brace, with no line feed after it.
  EXPECT_EQ(failed.back(), '}');
  EXPECT_EQ(j.size(), 3u);
  // The fields keep the order they were written in; sorted by name, "error" would come first.
  EXPECT_EQ(j.begin().key(), "phase");
  EXPECT_EQ(j["phase"], 2);
  EXPECT_EQ(j["error"], "agent failed at phase 2 (agent=err): boom");
  EXPECT_TRUE(j["failed_at"].is_string());
  // The caller's state keeps the failed phase's start values.
  EXPECT_EQ(r.state.current_phase, 2u);
  EXPECT_EQ(r.state.visited_agent_ids, (std::vector<std::string>{"ok", "flaky2", "err"}));
  // Three visited ids but two results: the id is added before the first attempt, the result only
  // after a success.
  EXPECT_EQ(r.state.phase_results.size(), 2u);
}

// A phase gets three attempts in all. The countdown reaches F0(0), no completion follows, and the
// record on disk names the last error, not the first.
TEST(Pipeline, ThreeRetryableFailuresWriteTheThirdError) {
  testing::TempDir dir;
  std::vector<std::unique_ptr<ScriptedAgent>> agents;
  agents.push_back(std::make_unique<ScriptedAgent>(
      "down", std::vector<std::optional<SwarmError>>{SwarmError::transport("u", "1"), SwarmError::transport("u", "2"),
                                                     SwarmError::transport("u", "3")}));
  auto r = run(dir.path(), std::move(agents), SwarmState::create("t2", "p", 1));
  EXPECT_EQ(r.events, (std::vector<std::string>{"S0:down", "F0(2)", "F0(1)", "F0(0)"}));
  auto j = Json::parse(read(pipeline_dir(dir.path(), "t2") / "phase_000_FAILED.json"));
  EXPECT_EQ(j["error"], "HTTP transport error for u: 3");
}

TEST(Pipeline, ResumeRunsOnlyLaterPhasesAndFinishes) {
  testing::TempDir dir;
  SwarmState s = SwarmState::create("t3", "p", 4);
  // The state looks as phase 1 left it, with two ids visited, and start index 2 names the next
  // phase to run.
  s.visited_agent_ids = {"a", "b"};
  s.current_phase = 1;
  std::vector<std::unique_ptr<ScriptedAgent>> agents;
  for (auto id : {"a", "b", "c", "d"})
    agents.push_back(std::make_unique<ScriptedAgent>(id, std::vector<std::optional<SwarmError>>{}));
  auto a = agents[0]->record();
  auto r = run(dir.path(), std::move(agents), s, 2);
  // The final event counts all four phases of the pipeline, not just the two that ran here.
  EXPECT_EQ(r.events, (std::vector<std::string>{"S2:c", "C2", "S3:d", "C3", "Pt3/4"}));
  ASSERT_TRUE(r.result);
  EXPECT_EQ(a->calls_, 0u);
  EXPECT_EQ(r.result->visited_agent_ids, (std::vector<std::string>{"a", "b", "c", "d"}));
  // Skipped phases are neither run nor written again, so only phases 2 and 3 leave files.
  EXPECT_FALSE(fs::exists(pipeline_dir(dir.path(), "t3") / "phase_000.json"));
  EXPECT_TRUE(fs::exists(pipeline_dir(dir.path(), "t3") / "phase_003.json"));
}

TEST(Pipeline, StartBeyondTheAgentsOnlyFinishes) {
  testing::TempDir dir;
  auto r = run(dir.path(), {}, SwarmState::create("t4", "p", 0), 0);
  EXPECT_EQ(r.events, (std::vector<std::string>{"Pt4/0"}));
  // With no phase to run there is no checkpoint to write, so not even the directory is created,
  // yet the run still reports its end.
  EXPECT_FALSE(fs::exists(dir.path() / "sessions"));
}

TEST(Pipeline, PinnedTaskDirectoryWinsOverTheStatesTaskId) {
  testing::TempDir dir;
  std::vector<std::unique_ptr<ScriptedAgent>> agents;
  agents.push_back(std::make_unique<ScriptedAgent>("a", std::vector<std::optional<SwarmError>>{}));
  // The slashes make this id unusable as a folder name, and as a path it would lead out of the
  // root. The pinned "t5" alone decides where the files go.
  auto r = run(dir.path(), std::move(agents), SwarmState::create("../../elsewhere", "p", 1), 0, "t5");
  ASSERT_TRUE(r.result);
  EXPECT_TRUE(fs::exists(pipeline_dir(dir.path(), "t5") / "phase_000.json"));
}

TEST(Pipeline, UnwritableCheckpointEndsTheRunWithoutCompletion) {
  testing::TempDir dir;
  // A plain file in place of the directory makes creating sessions/t6/pipeline fail whatever
  // rights the user has. The temporary stream closes at the end of the statement, so the file
  // exists before the run.
  std::ofstream(dir.path() / "sessions") << "a file where a directory belongs";
  std::vector<std::unique_ptr<ScriptedAgent>> agents;
  agents.push_back(std::make_unique<ScriptedAgent>("a", std::vector<std::optional<SwarmError>>{}));
  auto r = run(dir.path(), std::move(agents), SwarmState::create("t6", "p", 1));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().kind(), SwarmError::Kind::CheckpointIo);
  EXPECT_EQ(r.result.error().text().rfind("checkpoint I/O error at " + (dir.path() / "sessions/t6/pipeline").string() + ": ", 0), 0u)
      << r.result.error().text();
  // The agent itself succeeded, but C0 is sent only after the checkpoint is on disk, so the start
  // is the only event.
  EXPECT_EQ(r.events, (std::vector<std::string>{"S0:a"}));
}

TEST(Pipeline, RunsTheSameWithoutAListener) {
  testing::TempDir dir;
  SwarmPipeline p = SwarmPipelineBuilder(dir.path())
                        .add_agent(std::make_unique<ScriptedAgent>("a", std::vector<std::optional<SwarmError>>{}))
                        .build();
  auto r = p.run(SwarmState::create("t7", "p", 1));
  ASSERT_TRUE(r);
  // A full channel drops events instead of blocking the run.
  auto [tx, rx] = make_channel<PipelineEvent>(1);
  // One phase sends three events, start, completion and end, into a channel of one slot that is
  // not read during the run; a blocking send would hang here.
  SwarmPipeline q = SwarmPipelineBuilder(dir.path())
                        .add_agent(std::make_unique<ScriptedAgent>("a", std::vector<std::optional<SwarmError>>{}))
                        .progress(std::move(tx))
                        .build();
  ASSERT_TRUE(q.run(SwarmState::create("t8", "p", 1)));
  EXPECT_TRUE(fs::exists(pipeline_dir(dir.path(), "t8") / "phase_000.json"));
}

TEST(Checkpoints, NamesPathsAndPhases) {
  // Phase numbers are padded to at least three digits and grow beyond that: 7 becomes 007, while
  // 1234 stays as it is.
  EXPECT_EQ(phase_path("/s", "t", 7), fs::path("/s/sessions/t/pipeline/phase_007.json"));
  EXPECT_EQ(phase_path("/s", "t", 1234), fs::path("/s/sessions/t/pipeline/phase_1234.json"));
  // The name must be "phase_", a number and ".json", with nothing in between. Padding is optional
  // and a single plus sign is accepted. The largest 64-bit value still parses; one more overflows
  // and gives no phase, as do the failure records.
  const std::pair<const char*, std::optional<std::uint64_t>> names[] = {
      {"phase_000.json", 0},         {"phase_010.json", 10},  {"phase_+5.json", 5},
      {"phase_7.json", 7},           {"phase_.json", {}},     {"phase_-5.json", {}},
      {"phase_5.txt", {}},           {"phase_5_x.json", {}},  {"phase_002_FAILED.json", {}},
      {"phase_++5.json", {}},        {"phase_18446744073709551615.json", 18446744073709551615ull},
      {"phase_18446744073709551616.json", {}},
  };
  for (const auto& [name, phase] : names) EXPECT_EQ(checkpoint_phase(name), phase) << name;
  // A task id becomes one folder name, so separators, control characters and a leading ".." are
  // refused. The last entry passes its length because a plain C string would stop at the zero byte
  // and test only "a".
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("a\\b"), std::string_view("..x"),
                               std::string_view("x\ny"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(valid_task_id(bad)) << bad;
  // A dot inside the name, a space and non-ASCII letters are all allowed.
  for (auto good : {"t1", "task.1", "a b", "ü"}) EXPECT_TRUE(valid_task_id(good)) << good;
}

// Creates the missing parent folders and replaces an existing file, which lets a test change a
// checkpoint step by step.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(Checkpoints, LatestCheckpointLookup) {
  testing::TempDir dir;
  auto pdir = pipeline_dir(dir.path(), "t");
  // No directory: nothing found.
  auto none = latest_checkpoint(dir.path(), "t");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // Sets only the phase inside the state, so a test can store it under a file name that says
  // something else.
  auto state_at = [](std::uint64_t phase) {
    SwarmState s = SwarmState::create("t", "p", 3);
    s.current_phase = phase;
    return to_json(s).dump(2);
  };
  put(pdir / "phase_002_FAILED.json", "{}");
  // A failure record is no checkpoint: a folder that holds nothing else counts as empty, not as an
  // error.
  auto only_failed = latest_checkpoint(dir.path(), "t");
  ASSERT_TRUE(only_failed);
  EXPECT_FALSE(only_failed->has_value());

  put(pdir / "phase_009.json", state_at(9));
  put(pdir / "phase_010.json", state_at(10));
  auto found = latest_checkpoint(dir.path(), "t");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  // Of the two checkpoints the one with the higher number wins.
  EXPECT_EQ((*found)->first, 10u);
  EXPECT_EQ((*found)->second.current_phase, 10u);

  // Named phase_11.json, read as phase_011.json.
  put(pdir / "phase_11.json", state_at(11));
  // The number 11 is taken from the name, but the path is built again from that number with
  // padding, and that file does not exist. The lookup reports the error and does not fall back to
  // phase 10.
  auto missing = latest_checkpoint(dir.path(), "t");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "checkpoint I/O error at " + (pdir / "phase_011.json").string() +
                                        ": No such file or directory (os error 2)");

  // Now the padded file exists, but its content says phase 10. Name and content must agree, or a
  // resume would start from the wrong phase.
  put(pdir / "phase_011.json", state_at(10));
  auto mismatch = latest_checkpoint(dir.path(), "t");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().text(),
            "pipeline aborted at phase 11: checkpoint current_phase (10) does not match requested phase (11)");

  // Valid JSON of the wrong shape is reported as a checkpoint error with the file's path, again
  // without trying an older checkpoint.
  put(pdir / "phase_011.json", "{\"task_id\": 1}");
  auto bad = latest_checkpoint(dir.path(), "t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "checkpoint I/O error at " + (pdir / "phase_011.json").string() +
                                    ": invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace crv::swarm
