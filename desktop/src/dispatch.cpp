// The command table: 37 names, each with where it runs and how its arguments
// are read. Arguments are read in the table's key order and the first bad one
// is the answer; no body runs then.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/connection/config.hpp"
#include "desktop/connection/launch_agent.hpp"
#include "desktop/connection/resolve.hpp"
#include "desktop/core.hpp"
#include "desktop/onboarding.hpp"
#include "desktop/process.hpp"
#include "desktop/storage.hpp"
#include "desktop/vault.hpp"

namespace crv::desktop {

namespace {

using Fail = tl::unexpected<std::string>;

// Reads the arguments of one call and words the errors. It keeps a view and a reference, not
// copies, so the parsed JSON and the command name must outlive it.
class Args {
 public:
  Args(std::string_view cmd, const ParsedJson& parsed) : cmd_(cmd), parsed_(parsed) {}

  // Checks in order for a repeated key, an absent key and a wrong type. An explicit null counts as
  // a wrong type here, unlike in optional_record.
  tl::expected<std::string, std::string> text(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return Fail(v.error());
    if (!*v) return Fail(missing(key));
    if (!(*v)->is_string()) return Fail(error(key, invalid_type(**v, "a string")));
    return (*v)->get<std::string>();
  }

  template <class T, class Reader>
  tl::expected<std::optional<T>, std::string> optional_record(std::string_view key, Reader read) const {
    auto v = lookup(key);
    if (!v) return Fail(v.error());
    // Absent and null both give an empty optional, which is a success; only a present value is
    // passed to the reader.
    if (!*v || (*v)->is_null()) return std::optional<T>{};
    auto r = read(**v);
    if (!r) return Fail(error(key, r.error().full()));
    return std::optional<T>(std::move(*r));
  }

  tl::expected<const Json*, std::string> params() const {
    auto v = lookup("params");
    if (!v) return Fail(v.error());
    if (!*v) return Fail(missing("params"));
    // An array is let through as well as an object, so a body that needs named fields has to check
    // for itself. The pointer handed back leads into the parsed JSON and lives only as long as
    // that does.
    if (!(*v)->is_object() && !(*v)->is_array()) return Fail(error("params", invalid_type(**v, "a map")));
    return *v;
  }

 private:
  // The value under `key`, nullptr when absent, or the error of a repeated key.
  tl::expected<const Json*, std::string> lookup(std::string_view key) const {
    // This check comes first because a parsed object keeps one value per key, so a repetition
    // can't be seen in the value itself.
    if (auto d = parsed_.duplicate_under.find(std::string(key)); d != parsed_.duplicate_under.end())
      return Fail(error(key, d->second));
    const Json& args = parsed_.value;
    // Arguments that aren't an object count as having no keys: a required key is then reported
    // missing, and an optional one is empty.
    if (!args.is_object()) return static_cast<const Json*>(nullptr);
    auto it = args.find(std::string(key));
    if (it == args.end()) return static_cast<const Json*>(nullptr);
    return &*it;
  }
  std::string error(std::string_view key, const std::string& msg) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd_) + "`: " + msg;
  }
  std::string missing(std::string_view key) const {
    // For greet called with an empty object, the text after the common prefix is "command greet
    // missing required key name".
    return error(key, "command " + std::string(cmd_) + " missing required key " + std::string(key));
  }

  std::string_view cmd_;
  const ParsedJson& parsed_;
};

// Flattens a failure to its full text, the only error form a reply carries.
CommandResult from(Result<Json> r) {
  if (!r) return Fail(r.error().full());
  return std::move(*r);
}

CommandResult free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address was zeroed, so the port is 0 and the kernel picks one. getsockname then reads it
  // back in network order, and ntohs converts it before it is returned.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(os_error_text(e));
  }
  ::close(fd);
  return Json(ntohs(addr.sin_port));
}

// Main runs the handler on the thread that called dispatch, which waits for it; Async hands it to
// the runtime, so waiting and network calls belong there.
enum class Run { Main, Async };
using Handler = std::function<CommandResult(DesktopCore&, const Args&)>;
struct Command {
  std::string_view name;
  Run run;
  Handler handler;
};

// The return leaves the enclosing handler, so consecutive uses stop at the first bad argument. The
// variable stays in scope afterwards and holds an expected value, which is why handlers
// dereference it.
#define TRY_ARG(var, expr)               \
  auto var = (expr);                     \
  if (!var) return Fail(var.error());

// On success the null value is only a placeholder: callers test the result and take the state from
// the out parameter. The shared pointer keeps the state alive for the rest of the command.
CommandResult need_state(DesktopCore& core, std::shared_ptr<connection::ConnectionState>& out) {
  out = core.connection_state();
  if (!out) return Fail("state not managed: ConnectionState");
  return Json(nullptr);
}

// Declared early because the handlers below call it, while its definition needs CommandTable,
// which comes after the table.
CommandResult task_command(DesktopCore& core, std::string_view name, const Json* params);

// The lambda keeps only a view of the name, so the name must have static lifetime, as the literals
// in the table do.
Handler with_params(std::string_view name) {
  return [name](DesktopCore& core, const Args& a) -> CommandResult {
    TRY_ARG(params, a.params());
    return task_command(core, name, *params);
  };
}

// Arguments sent by the caller are ignored, even malformed records, and the body gets a null
// pointer instead of params.
Handler without_args(std::string_view name) {
  return [name](DesktopCore& core, const Args&) -> CommandResult { return task_command(core, name, nullptr); };
}

const std::vector<Command>& table() {
  // Built once on first use, which the language makes thread-safe, and not changed afterwards.
  // Pointers to its entries therefore stay valid and can be handed to background tasks.
  static const std::vector<Command> kTable = {
      {"greet", Run::Main,
       [](DesktopCore&, const Args& a) -> CommandResult {
         TRY_ARG(name, a.text("name"));
         return Json("Hello, " + *name + "! You've been greeted from C++!");
       }},
      {"get_install_state", Run::Main,
       [](DesktopCore& c, const Args&) { return from(cmd_get_install_state(c.dirs())); }},
      {"is_auth_storage_populated", Run::Main,
       [](DesktopCore& c, const Args&) { return from(cmd_is_auth_storage_populated(c.dirs())); }},
      {"complete_onboarding", Run::Main,
       [](DesktopCore& c, const Args&) { return from(cmd_complete_onboarding(c.dirs())); }},
      {"reset_onboarding", Run::Main,
       [](DesktopCore& c, const Args&) { return from(cmd_reset_onboarding(c.dirs())); }},
      {"vault_show_in_folder", Run::Main,
       [](DesktopCore& c, const Args& a) -> CommandResult {
         // The order of these reads decides the answer: if both keys are missing, the error names
         // storedName.
         TRY_ARG(stored, a.text("storedName"));
         TRY_ARG(store, a.text("store"));
         return from(vault::cmd_show_in_folder(c.env(), c.tools(), *stored, *store));
       }},
      {"vault_copy_to_clipboard", Run::Main,
       [](DesktopCore& c, const Args& a) -> CommandResult {
         TRY_ARG(stored, a.text("storedName"));
         TRY_ARG(store, a.text("store"));
         return from(vault::cmd_copy_to_clipboard(c.env(), c.tools(), *stored, *store));
       }},
      {"vault_list_items", Run::Main,
       [](DesktopCore& c, const Args& a) -> CommandResult {
         TRY_ARG(store, a.text("store"));
         TRY_ARG(prefix, a.text("prefix"));
         return from(vault::cmd_list_items(c.env(), *store, *prefix));
       }},
      {"vault_list_all", Run::Main,
       [](DesktopCore& c, const Args& a) -> CommandResult {
         TRY_ARG(store, a.text("store"));
         return from(vault::cmd_list_all(c.env(), *store));
       }},
      {"get_free_port", Run::Main, [](DesktopCore&, const Args&) { return free_port(); }},
      {"restart_app", Run::Main, nullptr},  // handled by the dispatcher itself
      {"get_bundled_corvaned_info", Run::Main,
       [](DesktopCore& c, const Args&) -> CommandResult { return bundled_corvaned_info(c.dirs()); }},
      {"get_connection_config", Run::Main,
       [](DesktopCore& c, const Args&) { return from(connection::cmd_get_connection_config(c.dirs())); }},
      {"set_connection_config", Run::Main,
       [](DesktopCore& c, const Args& a) -> CommandResult {
         TRY_ARG(mode, a.text("mode"));
         // Both records may be left out, for instance when only the mode changes; the command then
         // receives empty optionals.
         TRY_ARG(headless, a.optional_record<connection::HeadlessConfig>("headless", connection::headless_from_json));
         TRY_ARG(remote, a.optional_record<connection::RemoteConfig>("remote", connection::remote_from_json));
         return from(connection::cmd_set_connection_config(c.dirs(), *mode, *headless, *remote));
       }},
      {"get_headless_status", Run::Main,
       [](DesktopCore& c, const Args&) {
         return from(connection::cmd_get_headless_status(c.env(), c.options().launchctl));
       }},
      {"uninstall_headless_daemon", Run::Main,
       [](DesktopCore& c, const Args&) {
         return from(connection::cmd_uninstall_headless_daemon(c.env(), c.options().launchctl));
       }},
      {"get_connection_snapshot", Run::Async,
       [](DesktopCore& c, const Args&) -> CommandResult {
         std::shared_ptr<connection::ConnectionState> st;
         // The state is missing until set-up has run, and the command would dereference it, so the
         // error is returned first.
         if (auto r = need_state(c, st); !r) return r;
         return connection::cmd_get_connection_snapshot(*st);
       }},
      {"get_backend_api_base", Run::Async,
       [](DesktopCore& c, const Args&) -> CommandResult {
         std::shared_ptr<connection::ConnectionState> st;
         if (auto r = need_state(c, st); !r) return r;
         return connection::cmd_get_backend_api_base(c.env(), *st, c.options().timing, c.runtime());
       }},
      {"probe_remote_endpoint", Run::Async,
       [](DesktopCore& c, const Args& a) -> CommandResult {
         TRY_ARG(url, a.text("url"));
         return from(connection::cmd_probe_remote_endpoint(*url, c.options().timing));
       }},
      {"restart_headless_daemon", Run::Async,
       [](DesktopCore& c, const Args&) -> CommandResult {
         std::shared_ptr<connection::ConnectionState> st;
         if (auto r = need_state(c, st); !r) return r;
         // Built only after the state check, because the context carries the same state pointer
         // and the restart locks it without testing it.
         auto ctx = c.resolve_context();
         return from(connection::cmd_restart_headless_daemon(c.dirs(), ctx));
       }},
      {"dispatch_task", Run::Async, with_params("dispatch_task")},
      {"dispatch_status", Run::Async, without_args("dispatch_status")},
      {"continue_agent", Run::Async, with_params("continue_agent")},
      {"cancel_dispatch", Run::Async, with_params("cancel_dispatch")},
      {"dispatch_assistant", Run::Async, with_params("dispatch_assistant")},
      {"continue_assistant", Run::Async, with_params("continue_assistant")},
      {"cancel_assistant", Run::Async, with_params("cancel_assistant")},
      {"assistant_dispatch_status", Run::Async, without_args("assistant_dispatch_status")},
      {"session_create", Run::Async, with_params("session_create")},
      {"session_status", Run::Async, with_params("session_status")},
      {"session_rounds", Run::Async, with_params("session_rounds")},
      {"session_tree", Run::Async, with_params("session_tree")},
      {"session_list", Run::Async, without_args("session_list")},
      {"session_complete", Run::Async, with_params("session_complete")},
      {"start_swarm", Run::Async, with_params("start_swarm")},
      {"resume_swarm", Run::Async, with_params("resume_swarm")},
      {"swarm_status", Run::Async, without_args("swarm_status")},
  };
  return kTable;
}

// Names are compared exactly, and an unknown one gives a null pointer, which dispatch turns into
// false.
const Command* find(std::string_view name) {
  for (const auto& c : table())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

class CommandTable {
 public:
  // Copies the body out under the mutex, so the lock is free again before the body runs. A long
  // command then blocks neither other lookups nor a registration.
  static TaskCommandBody body(DesktopCore& core, std::string_view name) {
    std::lock_guard lock(core.bodies_mu_);
    auto it = core.task_bodies_.find(name);
    return it == core.task_bodies_.end() ? TaskCommandBody{} : it->second;
  }
};

namespace {

CommandResult task_command(DesktopCore& core, std::string_view name, const Json* params) {
  // The body is looked up at each call, so one registered later is picked up without touching the
  // table. A name that is in the table but has no body gets an error reply, not the false of an
  // unknown command.
  auto body = CommandTable::body(core, name);
  if (!body) return Fail(std::string(name) + " is not available in this build");
  return body(core, params);
}

}  // namespace

// False covers unknown names as well as background commands, so it doesn't prove that a command
// exists.
bool DesktopCore::is_main_thread_command(std::string_view name) {
  const Command* c = find(name);
  return c && c->run == Run::Main;
}

// False means only that the name is unknown, and then reply isn't called. Text that doesn't parse
// is a handled call: it gets an error reply and true.
bool DesktopCore::dispatch(std::string_view name, std::string_view args_json, Reply reply) {
  const Command* c = find(name);
  if (!c) return false;
  // An empty string stands for an empty object, so commands without arguments can be called with
  // no text at all.
  auto parsed = parse_json(args_json.empty() ? std::string_view("{}") : args_json);
  if (!parsed) {
    reply(Fail("invalid args for command `" + std::string(name) + "`: " + parsed.error().full()));
    return true;
  }
  return dispatch(name, *parsed, std::move(reply));
}

bool DesktopCore::dispatch(std::string_view name, const ParsedJson& args, Reply reply) {
  const Command* c = find(name);
  if (!c) return false;
  // This branch must come before the handler is used, since the table holds an empty function for
  // restart_app and calling it would throw. No reply is sent on this path. The shutdown has to
  // precede the restart because the default one replaces the process image, and no destructor
  // would run to stop the child.
  if (c->name == "restart_app") {
    // The local daemon goes with this process rather than outliving it.
    if (state_) connection::shutdown(*state_);
    opts_.restart();
    return true;
  }
  if (c->run == Run::Main) {
    Args a(c->name, args);
    reply(c->handler(*this, a));
    return true;
  }
  // The arguments are copied into the task because the caller's object may be gone when it runs.
  // Args is built inside so that its reference points at that copy. The reply is then called on
  // the runtime's side, not on the caller's thread.
  runtime_->spawn([this, c, args, reply = std::move(reply)] {
    Args a(c->name, args);
    reply(c->handler(*this, a));
  });
  return true;
}

}  // namespace crv::desktop
