/*
 * Answers desktop requests about sessions by checking the JSON parameters, resolving the storage
 * directory and handing the work to the session log. Each handler stops at its first failure and
 * returns the error as text, so one that reaches its end has had every step succeed. The read
 * handlers convert what the log returns into JSON; creating and completing a session also emit an
 * event, after the log call has succeeded. No state is kept here between calls: the storage root
 * is resolved afresh from the environment on each one.
 */
#include "desktop/session_commands.hpp"

#include <array>

#include "desktop/agent_dispatch.hpp"
#include "desktop/params.hpp"
#include "zentha/session_log.hpp"

namespace crv::desktop::session_commands {

namespace sl = zentha::session_log;
using Fail = tl::unexpected<std::string>;

namespace {

// The one-key records: SessionStatusParams, SessionRoundsParams, SessionTreeParams.
tl::expected<std::string, std::string> read_task_id(std::string_view command, std::string_view record,
                                                    const Json& params) {
  // The caller passes its own command and record names because both end up in error texts; the
  // field list is the same for the three records.
  static constexpr std::array<FieldSpec, 1> kFields = {{{"task_id", true}}};
  auto f = read_params_record(params, record, kFields);
  if (!f) return Fail(params_error(command, f.error()));
  auto id = read_string((*f)[0]);
  if (!id) return Fail(params_error(command, id.error()));
  return *id;
}

}  // namespace

Answer session_create(const Environment& env, EventSink& events, const Json& params) {
  // The values come back in the order of this table, and the code below picks them by position, so
  // v[2] is delegation_depth. Inserting or moving a row means renumbering the reads.
  static constexpr std::array<FieldSpec, 6> kFields = {{
      {"task_id", true},
      {"agent_id", true},
      {"delegation_depth", false},
      {"parent_session_id", false},
      {"visited_agent_ids", false},
      {"max_rounds", false},
  }};
  auto f = read_params_record(params, "struct CreateSessionParams", kFields);
  if (!f) return Fail(params_error("session_create", f.error()));
  const auto& v = *f;
  auto task_id = read_string(v[0]);
  if (!task_id) return Fail(params_error("session_create", task_id.error()));
  auto agent_id = read_string(v[1]);
  if (!agent_id) return Fail(params_error("session_create", agent_id.error()));
  auto depth = read_opt_u32(v[2]);
  if (!depth) return Fail(params_error("session_create", depth.error()));
  auto parent = read_opt_string(v[3]);
  if (!parent) return Fail(params_error("session_create", parent.error()));
  auto visited = read_opt_string_list(v[4]);
  if (!visited) return Fail(params_error("session_create", visited.error()));
  auto max_rounds = read_opt_u32(v[5]);
  if (!max_rounds) return Fail(params_error("session_create", max_rounds.error()));

  // Storage is resolved only after the parameters have been read, so a malformed request is
  // reported as such even when the storage directory can't be resolved.
  auto root = agent_dispatch::resolve_storage_dir(env);
  if (!root) return Fail(root.error().full());
  // Defaults for omitted fields are applied here: depth 0, no visited agents and 8 rounds. The
  // parent stays optional, so the log can tell an absent parent from an empty one.
  auto id = sl::create_session(*root, *task_id, *agent_id, depth->value_or(0), *parent,
                               visited->value_or(std::vector<std::string>{}), max_rounds->value_or(8));
  if (!id) return Fail(id.error().full());
  std::string dir = path_text(sl::session_dir(*root, *task_id));

  Json ev = Json::object();
  ev["session_id"] = *id;
  ev["task_id"] = *task_id;
  ev["agent_id"] = *agent_id;
  // Emitted only once the session exists, so a listener may look it up at once; a failed creation
  // announces nothing.
  events.emit("session:started", ev);

  Json out = Json::object();
  out["session_id"] = *id;
  out["session_dir"] = dir;
  return out;
}

Answer session_status(const Environment& env, const Json& params) {
  auto task_id = read_task_id("session_status", "struct SessionStatusParams", params);
  if (!task_id) return Fail(task_id.error());
  auto root = agent_dispatch::resolve_storage_dir(env);
  if (!root) return Fail(root.error().full());
  auto meta = sl::read_session(*root, *task_id);
  if (!meta) return Fail(meta.error().full());
  return sl::to_json(*meta);
}

Answer session_rounds(const Environment& env, const Json& params) {
  auto task_id = read_task_id("session_rounds", "struct SessionRoundsParams", params);
  if (!task_id) return Fail(task_id.error());
  auto root = agent_dispatch::resolve_storage_dir(env);
  if (!root) return Fail(root.error().full());
  auto rounds = sl::read_rounds(*root, *task_id);
  if (!rounds) return Fail(rounds.error().full());
  Json out = Json::array();
  // The rounds belong to this call alone, so they are moved into the answer instead of copied.
  for (auto& r : *rounds) out.push_back(std::move(r));
  return out;
}

Answer session_tree(const Environment& env, const Json& params) {
  auto task_id = read_task_id("session_tree", "struct SessionTreeParams", params);
  if (!task_id) return Fail(task_id.error());
  auto root = agent_dispatch::resolve_storage_dir(env);
  if (!root) return Fail(root.error().full());
  auto nodes = sl::session_tree(*root, *task_id);
  if (!nodes) return Fail(nodes.error().full());
  Json out = Json::array();
  for (const auto& n : *nodes) out.push_back(sl::to_json(n));
  return out;
}

Answer session_list(const Environment& env) {
  auto root = agent_dispatch::resolve_storage_dir(env);
  if (!root) return Fail(root.error().full());
  auto names = sl::list_sessions(*root);
  if (!names) return Fail(names.error().full());
  Json out = Json::array();
  for (const auto& n : *names) out.push_back(n);
  return out;
}

Answer session_complete(const Environment& env, EventSink& events, const Json& params) {
  static constexpr std::array<FieldSpec, 2> kFields = {{{"task_id", true}, {"status", true}}};
  auto f = read_params_record(params, "struct SessionCompleteParams", kFields);
  if (!f) return Fail(params_error("session_complete", f.error()));
  auto task_id = read_string((*f)[0]);
  if (!task_id) return Fail(params_error("session_complete", task_id.error()));
  auto status = read_string((*f)[1]);
  if (!status) return Fail(params_error("session_complete", status.error()));

  auto root = agent_dispatch::resolve_storage_dir(env);
  if (!root) return Fail(root.error().full());
  std::string now = sl::utc_now_text();
  // Returning here on failure keeps the event below from announcing a status that was not stored.
  if (auto u = sl::update_session_status(*root, *task_id, *status, now); !u) return Fail(u.error().full());

  Json ev = Json::object();
  ev["task_id"] = *task_id;
  ev["status"] = *status;
  // There are just two event names, so a stored status other than exactly "completed" goes out as
  // session:failed. With "cancelled", for example, the event name says failed while the payload
  // still carries "cancelled".
  events.emit(*status == "completed" ? "session:completed" : "session:failed", ev);
  // Success has no data to return, so the answer is JSON null, which is distinct from the error
  // branch.
  return Json(nullptr);
}

}  // namespace crv::desktop::session_commands
