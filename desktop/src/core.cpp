/*
 * Holds the application's shared services and takes them through start-up, window events and
 * shutdown. The constructor fills in missing options and registers the task commands. Set-up then
 * creates the HTTP client and connection state, prepares storage and environment, and hands
 * resolving to a background task. Until set-up has run there is no connection state, so code that
 * uses it has to expect null.
 */
#include "desktop/core.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "desktop/agent_commands.hpp"
#include "desktop/assistant_swarm_commands.hpp"
#include "desktop/storage.hpp"

namespace crv::desktop {

namespace fs = std::filesystem;

// On success execv replaces the process and doesn't return, so the message below is reached only
// on failure. Without a path this does nothing.
void exec_self(const std::optional<fs::path>& executable) {
  if (!executable) return;
  std::string exe = executable->native();
  char* argv[] = {exe.data(), nullptr};
  ::execv(exe.c_str(), argv);
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
}

DesktopCore::DesktopCore(CoreOptions options, Environment env)
    : opts_(std::move(options)), env_(env), runtime_(std::make_unique<Runtime>()) {
  // The three defaults let later code use events, tools and restart without checking for null.
  if (!opts_.events) opts_.events = std::make_shared<NullEventSink>();
  if (!opts_.tools) opts_.tools = std::make_shared<ProgramDesktopTools>(ProgramDesktopTools::Programs{});
  if (!opts_.restart) {
    auto exe = opts_.dirs.executable;
    opts_.restart = [exe] { exec_self(exe); };
  }
  register_agent_commands(*this);
  register_assistant_and_swarm_commands(*this);
}

// Tasks started by dispatch hold a pointer to this object, so the runtime is shut down before the
// members are destroyed.
DesktopCore::~DesktopCore() { stop_tasks(); }

void DesktopCore::stop_tasks() { runtime_->shutdown(); }

connection::ResolveContext DesktopCore::resolve_context() {
  return connection::ResolveContext{env_, opts_.launchctl, opts_.timing, *runtime_, state_};
}

void DesktopCore::set_task_command(const std::string& name, TaskCommandBody body) {
  std::lock_guard lock(bodies_mu_);
  // Registering a name again replaces its body; a call that already fetched the old one keeps its
  // own copy.
  task_bodies_[name] = std::move(body);
}

Status DesktopCore::app_setup() {
  // 1-3: managed state.
  auto http = SharedHttpClient::create(std::chrono::seconds(300));
  if (!http) return fail("Failed to build shared HTTP client: " + http.error().full());
  http_ = *http;
  state_ = std::make_shared<connection::ConnectionState>();

  // 4: app-local-data.
  auto ald = opts_.dirs.app_local_data();
  if (!ald) return fail("app_local_data_dir failed: " + ald.error().full());
  fs::path storage = *ald / "storage";

  // 5-6: storage root and seeding; failures are not fatal.
  std::error_code ec;
  fs::create_directories(storage, ec);
  if (auto res = opts_.dirs.resource_dir()) seed_storage_from_resources(seed_source_for(*res), storage);

  // 7-9: the environment that commands and children read.
  env_.set("STORAGE_DIR", storage.native());
  env_.set("ZENTHA_PATH", (storage / "zentha.jsonl").native());
  if (auto onto = resolve_bundled_ontology_path(opts_.dirs)) env_.set("ONTOLOGY_PATH", onto->native());

  // 10-11: environment-file pairs and the stored connection choice.
  EnvPairs pairs = load_runtime_env_file_vars(*ald, env_);
  auto cfg = connection::load(*ald);
  if (!cfg) return fail("load connection.json: " + cfg.error().full());

  // 12: what the resolver needs.
  connection::ResolveParams params;
  params.app_local_data = *ald;
  // With no stored choice the default configuration is used, while an unreadable one has already
  // ended set-up above.
  params.config = cfg->value_or(connection::ConnectionConfig{});
  params.env_pairs = std::move(pairs);
  // The path is passed on only if the file exists. Otherwise local and headless mode fail in the
  // resolver with a clear message, and remote mode still works.
  if (auto d = bundled_corvaned_path(opts_.dirs); d && fs::is_regular_file(*d, ec)) params.daemon = *d;
  params.backend = bundled_backend_path(opts_.dirs);
  params.ontology = resolve_bundled_ontology_path(opts_.dirs);

  // 13-14: the resolver runs on; set-up returns at once.
  auto ctx = resolve_context();
  runtime_->spawn([params = std::move(params), ctx]() mutable {
    connection::connection_resolver_task(std::move(params), ctx);
  }, connection::kResolverThreadName);
  return {};
}

void DesktopCore::on_window_event(std::string_view label, WindowEvent event) {
  if (event != WindowEvent::CloseRequested || label != "main") return;
  // The local copy keeps the state alive during shutdown; it is null if the window closes before
  // set-up.
  auto state = state_;
  if (!state) return;
  connection::shutdown(*state);
}

}  // namespace crv::desktop
