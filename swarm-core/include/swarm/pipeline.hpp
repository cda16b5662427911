#pragma once
// The multi-agent pipeline: one phase per agent, in order, a checkpoint file
// after every completed phase, a failure record for a phase that failed for
// good, and progress events on a bounded channel.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "swarm/agent.hpp"
#include "swarm/channel.hpp"
#include "swarm/state.hpp"

namespace crv::swarm {

using ProgressSender = Sender<PipelineEvent>;
using ProgressReceiver = Receiver<PipelineEvent>;

class SwarmPipeline {
 public:
  // Runs the phases from `start` on, updating `state` in place as it goes
  // (also when the run fails); answers a copy of the final state.
  SwarmResult<SwarmState> run_from_phase(SwarmState& state, std::uint64_t start);
  SwarmResult<SwarmState> run(SwarmState state) { return run_from_phase(state, 0); }
  SwarmResult<SwarmState> run_from(SwarmState state, std::uint64_t phase) { return run_from_phase(state, phase); }
  // Offers an event to the channel without waiting; dropped when it does not fit.
  void emit_sync(PipelineEvent event);
  std::size_t size() const { return agents_.size(); }

 private:
  friend class SwarmPipelineBuilder;
  std::vector<std::unique_ptr<PipelineAgent>> agents_;
  std::filesystem::path storage_dir_;
  std::optional<ProgressSender> progress_;
  std::optional<std::string> checkpoint_task_;
  // The task directory whose checkpoints this run writes.
  const std::string& write_task(const SwarmState& s) const { return checkpoint_task_ ? *checkpoint_task_ : s.task_id; }
};

class SwarmPipelineBuilder {
 public:
  explicit SwarmPipelineBuilder(std::filesystem::path storage_dir) : storage_dir_(std::move(storage_dir)) {}
  SwarmPipelineBuilder add_agent(std::unique_ptr<PipelineAgent> agent) &&;
  SwarmPipelineBuilder progress(ProgressSender sender) &&;
  // Pins the task directory that checkpoints go to, whatever task id the
  // state carries (a resumed run keeps writing where it was asked to resume).
  SwarmPipelineBuilder checkpoint_task(std::string task_id) &&;
  SwarmPipeline build() &&;

 private:
  std::vector<std::unique_ptr<PipelineAgent>> agents_;
  std::filesystem::path storage_dir_;
  std::optional<ProgressSender> progress_;
  std::optional<std::string> checkpoint_task_;
};

// A task id must be one plain path component.
bool valid_task_id(std::string_view task_id);

std::filesystem::path pipeline_dir(const std::filesystem::path& storage_dir, std::string_view task_id);
// phase_NNN.json, NNN zero-padded to at least three digits.
std::filesystem::path phase_path(const std::filesystem::path& storage_dir, std::string_view task_id,
                                 std::uint64_t phase);

SwarmResult<void> write_checkpoint(const std::filesystem::path& storage_dir, std::string_view task_id,
                                   std::uint64_t phase, const SwarmState& state);
SwarmResult<void> write_failed_checkpoint(const std::filesystem::path& storage_dir, std::string_view task_id,
                                          std::uint64_t phase, const SwarmError& error);

// The highest-numbered checkpoint of the task and its state; nothing when
// the task has none.
SwarmResult<std::optional<std::pair<std::uint64_t, SwarmState>>> latest_checkpoint(
    const std::filesystem::path& storage_dir, std::string_view task_id);
// Reads phase_NNN.json and checks that it is the state after that phase.
SwarmResult<SwarmState> resume_from_phase(const std::filesystem::path& storage_dir, std::string_view task_id,
                                          std::uint64_t phase);
// The phase of a directory entry named like a checkpoint ("phase_<n>.json").
std::optional<std::uint64_t> checkpoint_phase(std::string_view name);

}  // namespace crv::swarm
