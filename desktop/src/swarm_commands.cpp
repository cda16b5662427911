/*
 * Starts, resumes and lists pipelines that run one agent per phase. A command checks its
 * parameters, registers the run, emits its opening event and calls launch, which builds the
 * pipeline and spawns two tasks: one runs the phases, the other forwards progress from a channel
 * to the event sink. Commands and tasks share a registry guarded by a mutex, and finalise_swarm
 * removes a run from it on success and failure alike. Registration must come before launch,
 * because an early failure finalises the run from inside that call.
 */
#include "desktop/swarm_commands.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>

#include "desktop/params.hpp"
#include "swarm/http_agent.hpp"
#include "swarm/pipeline.hpp"
#include "zentha/session_log.hpp"

namespace crv::desktop {

namespace {

using Fail = tl::unexpected<std::string>;
namespace sw = crv::swarm;

constexpr std::size_t kProgressCapacity = 128;

// The entries may be touched only with mu held, since commands and pipeline tasks reach them from
// different threads.
struct Registry {
  std::mutex mu;
  std::vector<SwarmEntry> entries;
};
Registry& registry() {
  // Built on first use, which the language makes thread-safe, so it doesn't depend on the order in
  // which globals are initialised.
  static Registry r;
  return r;
}

void register_run(const SwarmEntry& entry) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.entries.push_back(entry);
}

long long epoch_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct SwarmParams {
  std::string task_id;
  std::vector<std::string> agent_ids;
  std::optional<std::uint32_t> max_rounds;
};

// Errors are returned without the command name; start_swarm and resume_swarm share this reader and
// each adds its own name.
Result<SwarmParams> read_swarm_params(const Json& value, std::string_view struct_name) {
  static constexpr std::array<FieldSpec, 3> kFields = {{{"task_id", true}, {"agent_ids", true}, {"max_rounds", false}}};
  auto f = read_params_record(value, struct_name, kFields);
  if (!f) return tl::unexpected(f.error());
  SwarmParams p;
  auto task = read_string((*f)[0]);
  if (!task) return tl::unexpected(task.error());
  p.task_id = std::move(*task);
  auto agents = read_string_list((*f)[1]);
  if (!agents) return tl::unexpected(agents.error());
  p.agent_ids = std::move(*agents);
  auto rounds = read_opt_u32((*f)[2]);
  if (!rounds) return tl::unexpected(rounds.error());
  p.max_rounds = *rounds;
  return p;
}

Json progress_payload(const std::string& task_id, const sw::PipelineEvent& event) {
  Json p = Json::object();
  // The phase events carry no task id of their own in this code, so the caller's is used; the
  // final event brings its own. The last branch takes whatever type remains, so a new event type
  // needs a branch before it.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, sw::PhaseStarted>) {
          p["task_id"] = task_id;
          p["event"] = "phase_started";
          p["phase"] = e.phase;
          p["agent_id"] = e.agent_id;
        } else if constexpr (std::is_same_v<T, sw::PhaseCompleted>) {
          p["task_id"] = task_id;
          p["event"] = "phase_completed";
          p["phase"] = e.phase;
          p["agent_id"] = e.agent_id;
          p["elapsed_ms"] = e.elapsed_ms;
        } else if constexpr (std::is_same_v<T, sw::PhaseFailed>) {
          p["task_id"] = task_id;
          p["event"] = "phase_failed";
          p["phase"] = e.phase;
          p["agent_id"] = e.agent_id;
          p["error"] = e.error;
          p["retries_left"] = e.retries_left;
        } else {
          p["task_id"] = e.task_id;
          p["event"] = "pipeline_finished";
          p["total_phases"] = e.total_phases;
        }
      },
      event);
  return p;
}

// Forwards a run's progress until the run has dropped its pipeline.
void relay_events(EventSink& events, sw::ProgressReceiver rx, const std::string& task_id) {
  while (auto event = rx.recv()) events.emit("swarm:progress", progress_payload(task_id, *event));
}

// Takes a finished run out of the registry and announces its outcome.
void finalise_swarm(EventSink& events, const std::string& task_id, const std::string& pipeline_id,
                    const std::optional<std::string>& error) {
  const char* status = error ? "failed" : "completed";
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    // Runs are matched by pipeline id, because one task may have several runs listed. Marking and
    // erasing happen under the same lock, so a snapshot doesn't show a finished run.
    for (auto& e : r.entries) {
      if (e.pipeline_id == pipeline_id) {
        e.status = status;
        break;
      }
    }
    std::erase_if(r.entries, [](const SwarmEntry& e) { return e.status != "running"; });
  }
  Json p = Json::object();
  p["task_id"] = task_id;
  p["pipeline_id"] = pipeline_id;
  p["status"] = status;
  p["error"] = error ? Json(*error) : Json(nullptr);
  // Emitted after the lock is released, so a listener that asks for the swarm status in response
  // doesn't block on the registry.
  events.emit("swarm:finished", p);
}

// Makes one agent per id and starts the run and its relay; on failure the
// run is finalised as failed so that nothing stays listed as running.
AgentAnswer launch(SwarmContext& ctx, const std::filesystem::path& storage, const SwarmParams& p,
                   const std::string& pipeline_id, sw::SwarmState state, std::uint64_t start) {
  // The sending end moves into the pipeline and the receiving end into the relay task, so the
  // pipeline's lifetime decides when the relay stops.
  auto [tx, rx] = sw::make_channel<sw::PipelineEvent>(kProgressCapacity);
  // Pipelines go where the agent commands go: the resolved connection first.
  const std::string base = agent_dispatch::resolve_backend_base(ctx.conn.get(), ctx.env);
  // The agents' stop callback holds this bare pointer, so the runtime must outlive the pipeline
  // that owns them.
  Runtime* rt = &ctx.runtime;
  sw::SwarmPipelineBuilder builder = sw::SwarmPipelineBuilder(storage).progress(std::move(tx)).checkpoint_task(p.task_id);
  for (const auto& id : p.agent_ids) {
    auto agent = sw::PythonHttpAgent::create(id, base, std::nullopt, p.max_rounds, [rt] { return rt->stopping(); });
    if (!agent) {
      std::string text = "failed to create agent " + id + ": " + agent.error().text();
      // The opening event has already gone out, so listeners need the closing one as well as the
      // error returned to the caller.
      finalise_swarm(*ctx.events, p.task_id, pipeline_id, text);
      return Fail(text);
    }
    builder = std::move(builder).add_agent(std::make_unique<sw::PythonHttpAgent>(std::move(*agent)));
  }
  auto pipeline = std::make_shared<sw::SwarmPipeline>(std::move(builder).build());
  // The tasks capture this handle and copies of the ids, not ctx, so they don't rely on the
  // caller's context object after launch returns.
  auto events = ctx.events;
  auto receiver = std::make_shared<sw::ProgressReceiver>(std::move(rx));
  try {
    // The relay is spawned before the run so that a consumer for the bounded channel is in place
    // when progress begins.
    ctx.runtime.spawn([events, receiver, task_id = p.task_id] { relay_events(*events, std::move(*receiver), task_id); });
    ctx.runtime.spawn([events, pipeline, state = std::move(state), start, task_id = p.task_id, pipeline_id]() mutable {
      auto outcome = pipeline->run_from(std::move(state), start);
      // The shared pointer in launch is a second owner until that function returns, so the channel
      // closes once both are gone. Without this reset it would stay open while the outcome is
      // being announced.
      pipeline.reset();  // closes the progress channel once the run is over
      finalise_swarm(*events, task_id, pipeline_id,
                     outcome ? std::nullopt : std::optional<std::string>(outcome.error().text()));
    });
  } catch (const std::system_error& e) {
    // Covers a failure of either spawn. If only the second fails, launch releases the pipeline on
    // return, which closes the channel and lets the relay already running end.
    std::string text = std::string("failed to start the pipeline: ") + e.what();
    finalise_swarm(*events, p.task_id, pipeline_id, text);
    return Fail(text);
  }
  // This value only signals success; both callers discard it and return the payload they
  // announced.
  return Json(nullptr);
}

}  // namespace

Json SwarmEntry::to_json() const {
  Json j = Json::object();
  j["task_id"] = task_id;
  j["pipeline_id"] = pipeline_id;
  j["agent_ids"] = agent_ids;
  j["status"] = status;
  return j;
}

// Returns a copy taken under the lock, so callers can walk it freely while runs come and go.
std::vector<SwarmEntry> swarm_registry_snapshot() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.entries;
}

AgentAnswer start_swarm(SwarmContext& ctx, const Json& params) {
  auto read = read_swarm_params(params, "struct StartSwarmParams");
  if (!read) return Fail(params_error("start_swarm", read.error()));
  const SwarmParams& p = *read;
  auto storage = agent_dispatch::resolve_storage_dir(ctx.env);
  if (!storage) return Fail(storage.error().full());
  if (p.agent_ids.empty()) return Fail("agent_ids must not be empty");
  // The task id becomes part of the pipeline id and the checkpoint lookup, so it is checked before
  // anything is registered or emitted.
  if (!sw::valid_task_id(p.task_id)) return Fail(zentha::session_log::kInvalidTaskId);

  const std::string pipeline_id = "swarm-" + p.task_id + "-" + std::to_string(epoch_seconds());
  // The entry must carry the same pipeline id that launch receives, since that is how
  // finalise_swarm finds it again.
  register_run(SwarmEntry{p.task_id, pipeline_id, p.agent_ids, "running"});
  Json started = Json::object();
  started["task_id"] = p.task_id;
  started["pipeline_id"] = pipeline_id;
  started["total_phases"] = p.agent_ids.size();
  // Sent before launch so that it comes ahead of any progress or finish event of this run.
  ctx.events->emit("swarm:started", started);

  auto state = sw::SwarmState::create(p.task_id, pipeline_id, p.agent_ids.size());
  // On failure launch has already finalised the run, so the error is just passed on.
  if (auto r = launch(ctx, *storage, p, pipeline_id, std::move(state), 0); !r) return r;
  return started;
}

AgentAnswer resume_swarm(SwarmContext& ctx, const Json& params) {
  auto read = read_swarm_params(params, "struct ResumeSwarmParams");
  if (!read) return Fail(params_error("resume_swarm", read.error()));
  const SwarmParams& p = *read;
  auto storage = agent_dispatch::resolve_storage_dir(ctx.env);
  if (!storage) return Fail(storage.error().full());
  if (p.agent_ids.empty()) return Fail("agent_ids must not be empty");
  if (!sw::valid_task_id(p.task_id)) return Fail(zentha::session_log::kInvalidTaskId);

  auto found = sw::latest_checkpoint(*storage, p.task_id);
  // Two cases are kept apart: the lookup itself failed, or it worked and found no checkpoint for
  // the task.
  if (!found) return Fail("checkpoint read failed: " + found.error().text());
  if (!*found) return Fail("no checkpoint found for task " + p.task_id);
  auto& [last, state] = **found;
  const std::uint64_t next = last + 1;
  // With 3 agents and last checkpoint 1, next is 2 and the third agent runs; with last 2, next is
  // 3 and nothing is left. The maximum is tested separately because adding 1 wraps to 0, which
  // would look like a fresh start.
  if (last == std::numeric_limits<std::uint64_t>::max() || next >= p.agent_ids.size())
    return Fail("pipeline already completed (last checkpoint = phase " + std::to_string(last) +
                ", total = " + std::to_string(p.agent_ids.size()) + ")");

  const std::string pipeline_id = "swarm-" + p.task_id + "-resume-" + std::to_string(epoch_seconds());
  register_run(SwarmEntry{p.task_id, pipeline_id, p.agent_ids, "running"});
  Json resumed = Json::object();
  resumed["task_id"] = p.task_id;
  resumed["pipeline_id"] = pipeline_id;
  resumed["resumed_from_phase"] = next;
  // The total comes from the agent list in this request, not from the checkpoint. The list must
  // therefore include the agents of finished phases too, or the phase numbers would point to the
  // wrong ones.
  resumed["total_phases"] = p.agent_ids.size();
  ctx.events->emit("swarm:resumed", resumed);

  // The pipeline is built with the full agent list and told to begin at next, continuing from the
  // saved state.
  if (auto r = launch(ctx, *storage, p, pipeline_id, std::move(state), next); !r) return r;
  return resumed;
}

AgentAnswer swarm_status() {
  Json running = Json::array();
  // Works on a snapshot, so the registry isn't locked while the JSON is built. With no runs the
  // answer holds an empty array.
  for (const auto& e : swarm_registry_snapshot()) running.push_back(e.to_json());
  Json out = Json::object();
  out["running"] = std::move(running);
  return out;
}

}  // namespace crv::desktop
