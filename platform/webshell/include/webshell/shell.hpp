#pragma once
// The window shell, toolkit-neutral half: the IPC bridge (routing an invoke to
// a plug-in after the grant check, or to the embedder's dispatcher), app-wide
// events, shell-side resources and the hand-off of work to the toolkit thread.
// The GTK backend (gtk_app.hpp) supplies windows, posting and script delivery.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "webshell/app_context.hpp"
#include "webshell/grants.hpp"

namespace webshell {

using Json = nlohmann::ordered_json;

// What the embedder's dispatcher answers for one command.
class DispatchOutcome {
 public:
  enum class Kind { answer, error, not_handled };
  static DispatchOutcome answer(Json value) { return DispatchOutcome(Kind::answer, std::move(value), {}); }
  static DispatchOutcome error(std::string text) { return DispatchOutcome(Kind::error, nullptr, std::move(text)); }
  static DispatchOutcome not_handled() { return DispatchOutcome(Kind::not_handled, nullptr, {}); }
  Kind kind() const { return kind_; }
  const Json& value() const { return value_; }
  const std::string& error_text() const { return error_; }

 private:
  DispatchOutcome(Kind k, Json v, std::string e) : kind_(k), value_(std::move(v)), error_(std::move(e)) {}
  Kind kind_;
  Json value_;
  std::string error_;
};

// The program's own commands: name + JSON arguments. Called on a worker thread,
// never on the toolkit thread, so it may block (a network call, a wait).
using Dispatcher = std::function<DispatchOutcome(std::string_view command, const Json& args)>;

// A command's answer: the value, or the error text the page's promise rejects with.
using Reply = std::function<void(crv::Result<Json>)>;

struct Invocation {
  std::string command;  // "plugin:fs|read_dir"
  std::string name;     // "read_dir"
  Json args;
  CallOrigin origin;
  Authorization auth;
};

class Shell;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // On the toolkit thread. Call `reply` exactly once, from any thread.
  virtual void invoke(Shell& shell, const Invocation& call, Reply reply) = 0;
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused };
  Kind kind;
  std::string label;
};

// A shell-side object the page holds by id ("rid") until "plugin:resources|close".
class Resource {
 public:
  virtual ~Resource() = default;
};

class ShellHandle;

class Shell {
 public:
  explicit Shell(const AppContext& context);
  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AppContext& context() const { return context_; }
  // A copyable reference for other threads that may outlive the shell.
  ShellHandle handle() const;

  // Any thread: run `fn` on the toolkit thread (dropped once the shell is gone).
  void dispatch(std::function<void()> fn);
  // Any thread: blocking work on a worker thread.
  void spawn(std::function<void()> work);
  // Any thread: an app-wide event to every listener of `event` in every window.
  void emit(std::string event, Json payload);
  // Any thread: an event to the listeners of one window only.
  void emit_to(std::string window, std::string event, Json payload);
  // Any thread: one message on a page channel (a callback id of the page).
  void send_channel(std::string window, uint64_t channel, Json message);
  // Any thread: end the event loop; `run` then returns `code`.
  void exit(int code);
  // Any thread: end the event loop and start the program anew.
  void restart();
  // Any thread: ask a window to close, as its close button does (hooks run).
  void close_window(std::string label);

  // Where the program keeps per-user data: $XDG_DATA_HOME (else ~/.local/share)
  // followed by the bundle identifier.
  crv::Result<std::filesystem::path> app_local_data_dir() const;
  // The directory of the running executable (sidecars and resources live there).
  crv::Result<std::filesystem::path> executable_dir() const;

  FsScope& fs_scope() { return fs_scope_; }
  uint64_t add_resource(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> resource(uint64_t rid) const;
  bool close_resource(uint64_t rid);

  void set_dispatcher(Dispatcher dispatcher) { dispatcher_ = std::make_shared<Dispatcher>(std::move(dispatcher)); }
  void add_plugin(std::unique_ptr<Plugin> plugin);

  // Toolkit thread: open and save dialogs answer from this list, in order,
  // instead of asking the user ("cancel" or a path; "cancel" once it runs out).
  void script_dialog_answers(std::vector<std::string> answers);
  // Toolkit thread: the next scripted answer, or nothing when dialogs are not scripted.
  std::optional<std::string> next_scripted_dialog_answer();

  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_requested_; }

  // The bridge, for the backend: one message posted by the page of `window`.
  // `respond` gets the reply text (ipc_reply_ok/error) on the toolkit thread.
  void handle_message(const CallOrigin& origin, std::string_view text, std::function<void(std::string)> respond);

 protected:
  // The backend's way to run a closure on the toolkit thread; it must not refer
  // to the shell object, since workers may post after the shell is gone.
  using Poster = void (*)(std::function<void()> fn);
  void set_poster(Poster poster) { lifeline_->poster = poster; }
  // On the toolkit thread: hand `message` to the page's bridge in `window`.
  virtual void deliver_impl(const std::string& window, const std::string& message) = 0;
  virtual void quit_impl() = 0;
  virtual void close_window_impl(const std::string& label) = 0;
  // A window's page was replaced (navigation, reload): its listeners went with it.
  void forget_listeners_of(const std::string& window);
  // The toolkit thread ends: nothing posted afterwards may touch this object.
  void detach_lifeline();

 private:
  friend class ShellHandle;
  struct Lifeline {
    std::atomic<Shell*> shell{nullptr};
    Poster poster = nullptr;
  };
  // Runs `fn` on the toolkit thread unless the shell is gone by then.
  static void post(const std::shared_ptr<Lifeline>& lifeline, std::function<void()> fn);
  struct Listener {
    std::string event;
    std::string window;
    uint64_t id;
    uint64_t handler;
  };

  void route(const Invocation& call, Reply reply);
  void event_plugin(const Invocation& call, const Reply& reply);
  void app_plugin(const Invocation& call, const Reply& reply);
  void resources_plugin(const Invocation& call, const Reply& reply);
  void emit_on_main(const std::string* only_window, const std::string& event, const Json& payload);

  const AppContext& context_;
  std::shared_ptr<Lifeline> lifeline_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins_;
  FsScope fs_scope_;

  std::vector<Listener> listeners_;  // toolkit thread only
  uint64_t next_listener_ = 1;

  mutable std::mutex resources_mutex_;
  std::map<uint64_t, std::shared_ptr<Resource>> resources_;
  uint64_t next_rid_ = 1;

  std::optional<std::vector<std::string>> dialog_answers_;  // toolkit thread only
  std::size_t next_dialog_answer_ = 0;

  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_requested_{false};
};

// Reaches the shell from any thread, safely after it is gone (then nothing happens).
class ShellHandle {
 public:
  ShellHandle() = default;
  // Runs `fn` with the shell on the toolkit thread.
  void run(std::function<void(Shell&)> fn) const;
  // An app-wide event to every listener in every window.
  void emit(std::string event, Json payload) const;

 private:
  friend class Shell;
  explicit ShellHandle(std::shared_ptr<Shell::Lifeline> l) : lifeline_(std::move(l)) {}
  std::shared_ptr<Shell::Lifeline> lifeline_;
};

// Event names: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// The version of this window shell ("plugin:app|shell_version").
inline constexpr std::string_view kShellVersion = "1.0.0";

}  // namespace webshell
