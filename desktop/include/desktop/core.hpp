#pragma once
// The display-free desktop program: managed state, the set-up hook, the
// main-window close hook and the command dispatcher. A window shell (or the
// test harness) owns one DesktopCore and adapts it.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/result.hpp"
#include "desktop/app_dirs.hpp"
#include "desktop/connection/resolve.hpp"
#include "desktop/desktop_tools.hpp"
#include "desktop/environment.hpp"
#include "desktop/events.hpp"
#include "desktop/http.hpp"
#include "desktop/json.hpp"
#include "desktop/runtime.hpp"

namespace crv::desktop {

// A command's answer: a JSON value or an error text.
using CommandResult = tl::expected<Json, std::string>;
using Reply = std::function<void(CommandResult)>;

enum class WindowEvent { CloseRequested, Other };

class DesktopCore;
// Body of an agent, session or swarm command: gets the core and the `params`
// value (nullptr for the commands without arguments); runs as a task.
using TaskCommandBody = std::function<CommandResult(DesktopCore&, const Json* params)>;

struct CoreOptions {
  AppDirs dirs;
  connection::Launchctl launchctl;
  connection::ConnectionTiming timing;
  std::shared_ptr<DesktopTools> tools;
  std::shared_ptr<EventSink> events;
  // Replaces the running program with a fresh start; never returns when it works.
  std::function<void()> restart;
};

// Starts the executable anew in place of this process.
void exec_self(const std::optional<std::filesystem::path>& executable);

class DesktopCore {
 public:
  DesktopCore(CoreOptions options, Environment env);
  ~DesktopCore();
  DesktopCore(const DesktopCore&) = delete;
  DesktopCore& operator=(const DesktopCore&) = delete;

  // The set-up hook; an error ends the program.
  Status app_setup();
  // Window-event hook: a close request of the window "main" stops a local daemon.
  void on_window_event(std::string_view window_label, WindowEvent event);

  // The command dispatcher: false when the name is not a command. Main-thread
  // commands answer before it returns; the others answer later from a task.
  bool dispatch(std::string_view name, std::string_view args_json, Reply reply);
  bool dispatch(std::string_view name, const ParsedJson& args, Reply reply);
  static bool is_main_thread_command(std::string_view name);

  // Later subsystems install the bodies of their commands here.
  void set_task_command(const std::string& name, TaskCommandBody body);

  // Stops every task (sleepers wake, tasks are joined).
  void stop_tasks();

  const AppDirs& dirs() const { return opts_.dirs; }
  Environment& env() { return env_; }
  Runtime& runtime() { return *runtime_; }
  EventSink& events() { return *opts_.events; }
  DesktopTools& tools() { return *opts_.tools; }
  const CoreOptions& options() const { return opts_; }
  // Managed state; null until the set-up hook has registered it.
  std::shared_ptr<connection::ConnectionState> connection_state() const { return state_; }
  std::shared_ptr<SharedHttpClient> http() const { return http_; }
  connection::ResolveContext resolve_context();

 private:
  CoreOptions opts_;
  Environment env_;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<connection::ConnectionState> state_;
  std::shared_ptr<SharedHttpClient> http_;
  std::map<std::string, TaskCommandBody, std::less<>> task_bodies_;
  std::mutex bodies_mu_;

  friend class CommandTable;
};

}  // namespace crv::desktop
