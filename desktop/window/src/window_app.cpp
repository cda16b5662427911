#include "desktop/window_app.hpp"

#include <signal.h>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/core.hpp"
#include "desktop/test_switches.hpp"
#include "webshell/gtk_app.hpp"
#include "webshell/plugins.hpp"
#include "webshell/startup.hpp"

namespace crv::desktop {

namespace {

// The core's events, emitted from any thread, reach every page listener
// through the shell. Before the set-up hook there is no shell to reach, and
// nothing emits then.
class ShellEventSink final : public EventSink {
 public:
  void attach(webshell::ShellHandle handle) {
    std::lock_guard lock(mu_);
    handle_ = std::move(handle);
  }
  void emit(std::string_view name, const Json& payload) override {
    std::optional<webshell::ShellHandle> handle;
    {
      std::lock_guard lock(mu_);
      handle = handle_;
    }
    if (handle) handle->emit(std::string(name), payload);
  }

 private:
  std::mutex mu_;
  std::optional<webshell::ShellHandle> handle_;
};

// The dispatcher's workers are detached and may still be running when the
// window has closed; they reach the core only through this, which goes empty
// before the core is torn down.
struct CoreSlot {
  std::mutex mu;
  DesktopCore* core = nullptr;
};

webshell::DispatchOutcome outcome_of(CommandResult r) {
  if (r) return webshell::DispatchOutcome::answer(std::move(*r));
  return webshell::DispatchOutcome::error(std::move(r.error()));
}

// Waits for a command's reply. restart_app never answers: the process goes
// away under it, so its worker waits with it rather than reject the call.
webshell::DispatchOutcome await_reply(std::string_view command, std::future<CommandResult> reply) {
  try {
    return outcome_of(reply.get());
  } catch (const std::future_error&) {
    if (command == "restart_app")
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    return webshell::DispatchOutcome::error("command " + std::string(command) + " ended without an answer");
  }
}

webshell::DispatchOutcome dispatch_to_core(const std::shared_ptr<CoreSlot>& slot, const webshell::ShellHandle& shell,
                                           std::string_view command, const webshell::Json& args) {
  if (!DesktopCore::is_main_thread_command(command)) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto reply = promise->get_future();
    {
      std::lock_guard lock(slot->mu);
      if (!slot->core) return webshell::DispatchOutcome::error("the application is shutting down");
      // Asynchronous commands only start a task here, so the lock is short.
      if (!slot->core->dispatch(command, ParsedJson{args, {}, std::nullopt},
                                [promise](CommandResult r) { promise->set_value(std::move(r)); }))
        return webshell::DispatchOutcome::not_handled();
    }
    promise.reset();
    return await_reply(command, std::move(reply));
  }

  // Synchronous commands run on the toolkit thread, one at a time, as the
  // close hook does. When the shell is gone first, the dropped closure breaks
  // the promise and the wait ends.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto reply = promise->get_future();
  auto handled = std::make_shared<bool>(true);
  shell.run([slot, promise, handled, name = std::string(command), args](webshell::Shell&) {
    std::lock_guard lock(slot->mu);
    if (!slot->core) {
      promise->set_value(tl::unexpected(std::string("the application is shutting down")));
      return;
    }
    *handled = slot->core->dispatch(name, ParsedJson{args, {}, std::nullopt},
                                    [promise](CommandResult r) { promise->set_value(std::move(r)); });
    if (!*handled) promise->set_value(Json(nullptr));
  });
  promise.reset();
  auto outcome = await_reply(command, std::move(reply));
  if (!*handled) return webshell::DispatchOutcome::not_handled();
  return outcome;
}

}  // namespace

int run_window_app(const webshell::EmbeddedAssetTable& assets, WindowAppOptions options) {
  // A tool that exits before reading its input must not end the program.
  signal(SIGPIPE, SIG_IGN);
  // Read once, before anything starts; the shell only sees run options.
  const TestSwitches switches = read_test_switches_from_environment();
  for (const auto& note : switches.notes) std::cerr << "corvane-os: " << note << "\n";

  return webshell::start_app(
      [&assets] { return webshell::build_app_context(assets); },
      [&options, &switches](const webshell::AppContext& context) -> crv::Result<int> {
        Environment env = Environment::from_process();
        auto sink = std::make_shared<ShellEventSink>();
        auto shell_handle = std::make_shared<webshell::ShellHandle>();

        CoreOptions core_options;
        core_options.dirs = AppDirs::linux_defaults(env);
        core_options.events = sink;
        // The shell ends its loop and starts the program anew.
        core_options.restart = [shell_handle] { shell_handle->run([](webshell::Shell& s) { s.restart(); }); };
        DesktopCore core(std::move(core_options), env);
        auto slot = std::make_shared<CoreSlot>();
        slot->core = &core;

        webshell::RunOptions run;
        webshell::UpdaterOptions updater;
        updater.endpoint = switches.update_endpoint;
        updater.ca_file = switches.update_ca;
        run.plugins = webshell::default_plugins(std::move(updater));
        run.automation = switches.automation;
        run.mock_capture_devices = switches.automation;
        run.start_url = switches.start_url;
        run.dialog_answers = switches.dialog_answers;
        // a test that finds the window not answering keeps the page's own lines with the program's
        run.page_console_to_stdout = options.page_console_to_stdout || switches.automation;
        run.setup = [&core, sink, shell_handle](webshell::Shell& shell) -> crv::Status {
          *shell_handle = shell.handle();
          sink->attach(shell.handle());
          return core.app_setup();
        };
        run.on_window_event = [&core](webshell::Shell&, const webshell::WindowEvent& e) {
          core.on_window_event(e.label, e.kind == webshell::WindowEvent::Kind::close_requested
                                            ? WindowEvent::CloseRequested
                                            : WindowEvent::Other);
        };
        run.dispatcher = [slot, shell_handle, extra = options.extra_commands](
                             std::string_view command, const webshell::Json& args) -> webshell::DispatchOutcome {
          if (extra) {
            auto outcome = extra(command, args);
            if (outcome.kind() != webshell::DispatchOutcome::Kind::not_handled) return outcome;
          }
          return dispatch_to_core(slot, *shell_handle, command, args);
        };

        auto result = webshell::run_app(context, std::move(run));
        {
          std::lock_guard lock(slot->mu);
          slot->core = nullptr;
        }
        core.stop_tasks();
        return result;
      });
}

}  // namespace crv::desktop
