/*
 * Runs a list of agents one after another over one state and saves that state as JSON after each
 * phase, so that a broken run can be continued. run_from_phase() retries failed agents, writes a
 * checkpoint or a failure record, and reports progress through an optional sender.
 * latest_checkpoint() finds the highest numbered checkpoint of a task and loads it through
 * resume_from_phase(). A checkpoint holds the state after its phase, so the run goes on with the
 * number that follows.
 */
#include "swarm/pipeline.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

#include "common/os_file.hpp"
#include "utf8.hpp"
#include "zentha/session_log.hpp"

namespace crv::swarm {

namespace fs = std::filesystem;

namespace {

// POSIX paths are plain bytes and need not be UTF-8, so error texts use a lossy form.
std::string text_of(const fs::path& p) { return utf8::lossy(p.native()); }

std::string padded(std::uint64_t phase) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03llu", static_cast<unsigned long long>(phase));
  return buf;
}

std::string pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

SwarmResult<void> ensure_dir(const fs::path& dir) {
  std::error_code ec;
  // An existing directory is no error here, so this can run before each write.
  fs::create_directories(dir, ec);
  if (ec) return tl::unexpected(SwarmError::checkpoint_io(text_of(dir), utf8::os_error(ec.value())));
  return {};
}

// Created, or truncated when it exists, then written.
SwarmResult<void> write_file(const fs::path& file, std::string_view text) {
  if (auto w = crv::write_whole_file(file, text); !w)
    return tl::unexpected(SwarmError::checkpoint_io(text_of(file), w.error().outermost()));
  return {};
}

// The task id becomes part of a path, so the writers check it before they create anything. The
// error names the "sessions" directory instead of a path built from the refused id.
SwarmResult<void> check_task(std::string_view task_id, const fs::path& storage_dir) {
  if (valid_task_id(task_id)) return {};
  return tl::unexpected(
      SwarmError::checkpoint_io(text_of(storage_dir / "sessions"), zentha::session_log::kInvalidTaskId));
}

}  // namespace

bool valid_task_id(std::string_view id) { return zentha::session_log::is_plain_task_id(id); }

// Only joins names: it does not check the id and does not touch the disk.
fs::path pipeline_dir(const fs::path& storage_dir, std::string_view task_id) {
  return storage_dir / "sessions" / fs::path(std::string(task_id)) / "pipeline";
}

// Phase 7 gives "phase_007.json" and phase 1000 gives "phase_1000.json", so above 999 the names no
// longer sort in phase order.
fs::path phase_path(const fs::path& storage_dir, std::string_view task_id, std::uint64_t phase) {
  return pipeline_dir(storage_dir, task_id) / ("phase_" + padded(phase) + ".json");
}

// The phase names the file, while resume_from_phase() compares it with current_phase inside, so
// the two must agree or the checkpoint cannot be resumed.
SwarmResult<void> write_checkpoint(const fs::path& storage_dir, std::string_view task_id, std::uint64_t phase,
                                   const SwarmState& state) {
  if (auto ok = check_task(task_id, storage_dir); !ok) return ok;
  fs::path dir = pipeline_dir(storage_dir, task_id);
  if (auto ok = ensure_dir(dir); !ok) return ok;
  fs::path file = phase_path(storage_dir, task_id, phase);
  std::string text;
  try {
    text = pretty(to_json(state));
  } catch (const Json::exception& e) {
    return tl::unexpected(SwarmError::checkpoint_io(text_of(file), e.what()));
  }
  return write_file(file, text);
}

SwarmResult<void> write_failed_checkpoint(const fs::path& storage_dir, std::string_view task_id,
                                          std::uint64_t phase, const SwarmError& error) {
  if (auto ok = check_task(task_id, storage_dir); !ok) return ok;
  fs::path dir = pipeline_dir(storage_dir, task_id);
  if (auto ok = ensure_dir(dir); !ok) return ok;
  // The suffix keeps the record out of the way of a resume: checkpoint_phase() finds "002_FAILED"
  // between its prefix and ".json", which is not a number.
  fs::path file = dir / ("phase_" + padded(phase) + "_FAILED.json");
  Json record = Json::object();
  record["phase"] = phase;
  record["error"] = error.text();
  record["failed_at"] = now_iso();
  return write_file(file, pretty(record));
}

// Each step consumes the builder and returns it by move, so calls are chained on a temporary or on
// std::move(builder).
SwarmPipelineBuilder SwarmPipelineBuilder::add_agent(std::unique_ptr<PipelineAgent> agent) && {
  agents_.push_back(std::move(agent));
  return std::move(*this);
}

SwarmPipelineBuilder SwarmPipelineBuilder::progress(ProgressSender sender) && {
  progress_ = std::move(sender);
  return std::move(*this);
}

SwarmPipelineBuilder SwarmPipelineBuilder::checkpoint_task(std::string task_id) && {
  checkpoint_task_ = std::move(task_id);
  return std::move(*this);
}

SwarmPipeline SwarmPipelineBuilder::build() && {
  SwarmPipeline p;
  p.agents_ = std::move(agents_);
  p.storage_dir_ = std::move(storage_dir_);
  p.progress_ = std::move(progress_);
  p.checkpoint_task_ = std::move(checkpoint_task_);
  return p;
}

void SwarmPipeline::emit_sync(PipelineEvent event) {
  // The outcome of try_send() is not looked at: an event that could not be sent does not stop the
  // run.
  if (progress_) progress_->try_send(std::move(event));
}

// The state is updated in place after each completed phase. On failure it still holds the last
// completed result, but with current_phase and the visited list already showing the failed phase.
// A start beyond the last agent runs nothing and still reports the pipeline as finished.
SwarmResult<SwarmState> SwarmPipeline::run_from_phase(SwarmState& state, std::uint64_t start) {
  using Clock = std::chrono::steady_clock;
  for (std::uint64_t k = 0; k < agents_.size(); ++k) {
    if (k < start) continue;
    PipelineAgent& agent = *agents_[k];
    const std::string agent_id(agent.agent_id());

    state.current_phase = k;
    state.updated_at = now_iso();
    // Added outside the retry loop, so an agent appears once per phase however many attempts it
    // takes, and finds its own id in the state it is given.
    state.visited_agent_ids.push_back(agent_id);
    emit_sync(PhaseStarted{k, agent_id});
    const auto phase_start = Clock::now();

    std::optional<SwarmState> done;
    // Up to three attempts, with no pause between them. A retryable error reports 2 attempts left
    // after the first and 1 after the second; the third error, or one that is not retryable, ends
    // the run.
    for (std::uint32_t attempt = 0; attempt < 3 && !done; ++attempt) {
      auto result = agent.execute(state);  // each attempt works on a deep copy
      if (result) {
        done = std::move(*result);
        break;
      }
      const SwarmError& e = result.error();
      if (e.retryable() && attempt < 2) {
        emit_sync(PhaseFailed{k, agent_id, e.text(), 2 - attempt});
        continue;
      }
      // The record is written before the final event is sent. If the write fails, its error is
      // returned in place of the agent's and the event is not sent.
      if (auto w = write_failed_checkpoint(storage_dir_, write_task(state), k, e); !w) return tl::unexpected(w.error());
      emit_sync(PhaseFailed{k, agent_id, e.text(), 0});
      return tl::unexpected(e);
    }

    // A result is certain here, as the last attempt either produced one or returned.
    SwarmState next = std::move(*done);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - phase_start).count();
    // The start time comes from the old state, because the agent may have set a new updated_at in
    // the one it returned.
    next.phase_results.push_back(
        PhaseOutcome{k, agent_id, PhaseStatus::Completed, state.updated_at, now_iso(), std::nullopt});
    // Saved before the event goes out and before the caller's state is replaced, so a reported
    // phase is already on disk.
    if (auto w = write_checkpoint(storage_dir_, write_task(next), k, next); !w) return tl::unexpected(w.error());
    emit_sync(PhaseCompleted{k, agent_id, static_cast<std::uint64_t>(elapsed)});
    state = std::move(next);
  }
  emit_sync(PipelineFinished{state.task_id, agents_.size()});
  return state;
}

// "phase_007.json" and "phase_+7.json" both give 7; "phase_.json" gives nothing.
std::optional<std::uint64_t> checkpoint_phase(std::string_view name) {
  constexpr std::string_view kPrefix = "phase_", kSuffix = ".json";
  if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return std::nullopt;
  std::string_view mid = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (!mid.empty() && mid.front() == '+') mid.remove_prefix(1);
  if (mid.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : mid) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the sum itself would wrap. After 1844674407370955161 a digit 5
    // still fits and gives the largest value; for a digit 6 the bound is 1844674407370955160, so
    // it is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

SwarmResult<SwarmState> resume_from_phase(const fs::path& storage_dir, std::string_view task_id,
                                          std::uint64_t phase) {
  fs::path file = phase_path(storage_dir, task_id, phase);
  auto read = crv::read_whole_file(file);
  if (!read) return tl::unexpected(SwarmError::checkpoint_io(text_of(file), read.error().outermost()));
  const std::string& text = *read;
  if (!utf8::valid(text))
    return tl::unexpected(SwarmError::checkpoint_io(text_of(file), "stream did not contain valid UTF-8"));
  auto state = parse_state(text);
  if (!state) return tl::unexpected(SwarmError::checkpoint_io(text_of(file), state.error()));
  // Refuses a file that was renamed or copied to another phase's name; continuing from it would
  // repeat or skip phases.
  if (state->current_phase != phase) {
    return tl::unexpected(SwarmError::aborted("checkpoint current_phase (" + std::to_string(state->current_phase) +
                                                  ") does not match requested phase (" + std::to_string(phase) + ")",
                                              phase));
  }
  return std::move(*state);
}

// An empty result means there is nothing to resume, either for want of a directory or of a
// matching name. If the highest checkpoint cannot be loaded its error is returned; a lower one is
// not tried.
SwarmResult<std::optional<std::pair<std::uint64_t, SwarmState>>> latest_checkpoint(const fs::path& storage_dir,
                                                                                   std::string_view task_id) {
  using Found = std::optional<std::pair<std::uint64_t, SwarmState>>;
  fs::path dir = pipeline_dir(storage_dir, task_id);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Found{};
  DIR* d = ::opendir(dir.c_str());
  if (!d) return tl::unexpected(SwarmError::checkpoint_io(text_of(dir), utf8::os_error(errno)));
  std::optional<std::uint64_t> best;
  for (;;) {
    // readdir() returns null both at the end and on an error, and errno alone tells them apart, so
    // it is cleared before each call.
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) {
      // Saved first, because closedir() may change errno.
      int e = errno;
      ::closedir(d);
      if (e != 0) return tl::unexpected(SwarmError::checkpoint_io(text_of(dir), utf8::os_error(e)));
      break;
    }
    // Compared as numbers: as text, "phase_1000.json" would come before "phase_999.json".
    if (auto phase = checkpoint_phase(utf8::lossy(ent->d_name)); phase && (!best || *phase > *best)) best = phase;
  }
  if (!best) return Found{};
  auto state = resume_from_phase(storage_dir, task_id, *best);
  if (!state) return tl::unexpected(state.error());
  return Found{std::make_pair(*best, std::move(*state))};
}

}  // namespace crv::swarm
