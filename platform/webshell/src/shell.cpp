/*
 * Carries calls from web pages to commands and brings replies and events back. A message enters at
 * handle_message, which parses it and wraps the answer callback; route then sends it to the
 * program's own dispatcher on a worker thread, or, after the permission check, to a built-in or
 * registered plug-in on the calling thread. Work from other threads returns through post, which
 * runs it on the toolkit thread if the Shell still exists. The listener list has no lock and
 * relies on that one thread, while the resource table has a mutex.
 */
#include "webshell/shell.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <thread>

#include "webshell/ipc.hpp"

namespace webshell {

namespace {

// Returns null when there is no authority or no "fs" entry. Otherwise the result points at the
// map's entry, so it is usable just as long as that entry stays in place.
const GrantScope* fs_global_scope(const AppContext& ctx) {
  if (!ctx.authority) return nullptr;
  const auto& scopes = ctx.authority->grants().global_scopes;
  auto it = scopes.find("fs");
  return it == scopes.end() ? nullptr : &it->second;
}

std::optional<uint64_t> as_id(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) {
    // JSON keeps signed and unsigned integers apart, so a 5 stored as signed is accepted here too.
    // Negative numbers, fractions and texts give no id.
    if (it != args.end() && it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<uint64_t>();
    return std::nullopt;
  }
  return it->get<uint64_t>();
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum((unsigned char)c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

Shell::Shell(const AppContext& context)
    : context_(context), lifeline_(std::make_shared<Lifeline>()), fs_scope_(fs_global_scope(context)) {
  // Tasks and handles hold the lifeline, not the Shell, so they can outlast it and still find out
  // that it is gone.
  lifeline_->shell = this;
}

Shell::~Shell() { detach_lifeline(); }

// From here on, queued tasks find null and do nothing. Calling it again, as the destructor may,
// changes nothing.
void Shell::detach_lifeline() { lifeline_->shell = nullptr; }

void Shell::post(const std::shared_ptr<Lifeline>& lifeline, std::function<void()> fn) {
  // Without a poster the task is dropped silently, so a reply or event sent then reaches nobody.
  if (!lifeline->poster) return;
  lifeline->poster([lifeline, fn = std::move(fn)] {
    // The test belongs inside the task: the Shell may go away between queueing and running, and fn
    // often holds a bare pointer to it.
    if (lifeline->shell.load()) fn();
  });
}

void Shell::dispatch(std::function<void()> fn) { post(lifeline_, std::move(fn)); }

ShellHandle Shell::handle() const { return ShellHandle(lifeline_); }

void ShellHandle::run(std::function<void(Shell&)> fn) const {
  // A handle that carries no lifeline ignores the call.
  if (!lifeline_) return;
  auto lifeline = lifeline_;
  Shell::post(lifeline, [lifeline, fn = std::move(fn)] {
    // Loads the pointer again because fn needs the Shell itself, which post checks for but does
    // not pass on.
    if (Shell* shell = lifeline->shell.load()) fn(*shell);
  });
}

void ShellHandle::emit(std::string event, Json payload) const {
  run([event = std::move(event), payload = std::move(payload)](Shell& shell) {
    shell.emit_on_main(nullptr, event, payload);
  });
}

void Shell::spawn(std::function<void()> work) {
  // Detached: a command may block for a long time, and the process must not wait
  // for it at exit. Work reaches the shell only through dispatch().
  std::thread(std::move(work)).detach();
}

void Shell::emit(std::string event, Json payload) {
  // Capturing this is sound because post skips the task once the lifeline has been cleared.
  dispatch([this, event = std::move(event), payload = std::move(payload)] { emit_on_main(nullptr, event, payload); });
}

void Shell::emit_to(std::string window, std::string event, Json payload) {
  dispatch([this, window = std::move(window), event = std::move(event), payload = std::move(payload)] {
    emit_on_main(&window, event, payload);
  });
}

// Must run on the toolkit thread, as it reads listeners_ without a lock. A null only_window means
// all windows; a window with two matching listeners gets two messages, each with its own handler
// and id.
void Shell::emit_on_main(const std::string* only_window, const std::string& event, const Json& payload) {
  // Copy first: a handler's delivery never re-enters, but keep the loop simple.
  std::vector<Listener> targets;
  for (const auto& l : listeners_)
    if (l.event == event && (!only_window || l.window == *only_window)) targets.push_back(l);
  for (const auto& l : targets) deliver_impl(l.window, ipc_event_message(l.handler, event, l.id, payload));
}

void Shell::forget_listeners_of(const std::string& window) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

void Shell::send_channel(std::string window, uint64_t channel, Json message) {
  dispatch([this, window = std::move(window), channel, message = std::move(message)] {
    deliver_impl(window, ipc_channel_message(channel, message));
  });
}

void Shell::exit(int code) {
  // The code is stored before the quit task is queued, so it is in place when quit_impl runs.
  exit_code_ = code;
  dispatch([this] { quit_impl(); });
}

void Shell::restart() {
  // Set before exit queues the quit, so the request is already visible when the shell shuts down.
  restart_requested_ = true;
  exit(0);
}

void Shell::close_window(std::string label) {
  dispatch([this, label = std::move(label)] { close_window_impl(label); });
}

crv::Result<std::filesystem::path> Shell::app_local_data_dir() const {
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is ignored and HOME is used instead: HOME=/home/u gives
  // /home/u/.local/share plus the identifier. The directory is not created here.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return crv::fail("unknown path: neither XDG_DATA_HOME nor HOME is set");
  }
  return base / context_.config.identifier;
}

crv::Result<std::filesystem::path> Shell::executable_dir() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return crv::fail("current executable: " + ec.message());
  return exe.parent_path();
}

uint64_t Shell::add_resource(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(resources_mutex_);
  // Ids just count up and are not handed out again after a close, so a stale id cannot reach a
  // newer resource.
  uint64_t rid = next_rid_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> Shell::resource(uint64_t rid) const {
  std::lock_guard lock(resources_mutex_);
  auto it = resources_.find(rid);
  // The caller gets a share of the ownership, so the resource stays alive in its hands even if
  // another thread closes the id meanwhile.
  return it == resources_.end() ? nullptr : it->second;
}

bool Shell::close_resource(uint64_t rid) {
  std::lock_guard lock(resources_mutex_);
  // False means the id was unknown or already closed. If the table held the last reference, the
  // resource's destructor runs here with the lock held.
  return resources_.erase(rid) > 0;
}

void Shell::script_dialog_answers(std::vector<std::string> answers) {
  dialog_answers_ = std::move(answers);
  next_dialog_answer_ = 0;
}

std::optional<std::string> Shell::next_scripted_dialog_answer() {
  // No script at all gives nullopt, which differs from a script that has run out: that one answers
  // "cancel" from then on, as does an empty list.
  if (!dialog_answers_) return std::nullopt;
  if (next_dialog_answer_ >= dialog_answers_->size()) return std::string("cancel");
  return (*dialog_answers_)[next_dialog_answer_++];
}

void Shell::add_plugin(std::unique_ptr<Plugin> plugin) {
  // The name is copied before the move, as the plug-in is handed away on the next line. A second
  // plug-in of the same name replaces the first, and one named event, app or resources is not
  // reached, since route picks the built-ins first.
  std::string name(plugin->name());
  plugins_[name] = std::move(plugin);
}

void Shell::handle_message(const CallOrigin& origin, std::string_view text,
                           std::function<void(std::string)> respond) {
  auto request = parse_ipc_message(text);
  if (!request) {
    // A message that cannot be parsed is answered directly on the calling thread, without going
    // through post.
    respond(ipc_reply_error(request.error().full()));
    return;
  }
  // The reply may come from any thread; the page hears it on the toolkit thread, once.
  auto lifeline = lifeline_;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Reply gets copied into threads and plug-ins; the shared pointers make all copies use one
  // callback and one answered flag.
  auto shared_respond = std::make_shared<std::function<void(std::string)>>(std::move(respond));
  Reply reply = [lifeline, answered, shared_respond](crv::Result<Json> result) {
    // The first answer wins. This lets route report an exception even from a plug-in that has
    // already replied.
    if (answered->exchange(true)) return;
    std::string text = result ? ipc_reply_ok(*result) : ipc_reply_error(result.error().full());
    post(lifeline, [shared_respond, text = std::move(text)] { (*shared_respond)(text); });
  };

  Invocation call;
  call.command = std::move(request->cmd);
  call.args = std::move(request->args);
  call.origin = origin;
  route(call, std::move(reply));
}

void Shell::route(const Invocation& in, Reply reply) {
  Invocation call = in;
  if (!call.command.starts_with("plugin:")) {
    // The program's own commands carry no permission data; they are open to the
    // app's own pages, and to nothing else.
    if (!call.origin.local) {
      reply(crv::fail("Command " + call.command + " not allowed on a page outside the app"));
      return;
    }
    // The local copy goes into the worker, which therefore does not touch the Shell's own member.
    auto dispatcher = dispatcher_;
    if (!dispatcher || !*dispatcher) {
      reply(crv::fail("command " + call.command + " not found"));
      return;
    }
    spawn([dispatcher, call = std::move(call), reply = std::move(reply)] {
      DispatchOutcome outcome = DispatchOutcome::error("command " + call.command + " failed");
      try {
        outcome = (*dispatcher)(call.command, call.args);
      } catch (const std::exception& e) {
        // An exception leaving the thread's function would end the whole process, so it becomes an
        // error reply.
        outcome = DispatchOutcome::error(e.what());
      }
      switch (outcome.kind()) {
        case DispatchOutcome::Kind::answer:
          reply(outcome.value());
          break;
        case DispatchOutcome::Kind::error:
          reply(crv::fail(outcome.error_text()));
          break;
        case DispatchOutcome::Kind::not_handled:
          reply(crv::fail("command " + call.command + " not found"));
          break;
      }
    });
    return;
  }

  // Skips the 7 characters of "plugin:". For "plugin:event|listen" rest is "event|listen" and bar
  // is 5, giving plug-in "event" and name "listen"; an empty half on either side of the bar is
  // refused.
  std::string_view rest = std::string_view(call.command).substr(7);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
    reply(crv::fail("invalid plug-in command " + call.command));
    return;
  }
  std::string plugin(rest.substr(0, bar));
  call.name = std::string(rest.substr(bar + 1));

  // Checks the full command text before any plug-in runs, built-ins included. Without an authority
  // all plug-in commands are refused.
  auto auth = context_.authority ? context_.authority->check(call.command, call.origin)
                                 : crv::Result<Authorization>(crv::fail("Command " + call.command + " not allowed by ACL"));
  if (!auth) {
    reply(tl::unexpected(auth.error()));
    return;
  }
  call.auth = *auth;

  if (plugin == "event") return event_plugin(call, reply);
  if (plugin == "app") return app_plugin(call, reply);
  if (plugin == "resources") return resources_plugin(call, reply);
  auto it = plugins_.find(plugin);
  if (it == plugins_.end()) {
    reply(crv::fail("plugin " + plugin + " not found"));
    return;
  }
  try {
    it->second->invoke(*this, call, reply);
  } catch (const std::exception& e) {
    reply(crv::fail(e.what()));
  }
}

void Shell::event_plugin(const Invocation& call, const Reply& reply) {
  auto event_it = call.args.find("event");
  // A missing or non-text event becomes "", which the name check refuses, so the commands below
  // can rely on a valid name.
  std::string event = event_it != call.args.end() && event_it->is_string() ? event_it->get<std::string>() : "";
  if (!valid_event_name(event)) {
    reply(crv::fail("invalid event name: " + event));
    return;
  }
  const Json payload = call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
  if (call.name == "listen") {
    auto handler = as_id(call.args, "handler");
    if (!handler) {
      reply(crv::fail("listen: missing handler"));
      return;
    }
    uint64_t id = next_listener_++;
    // The window comes from the call's origin, not from the arguments, so a page registers
    // listeners for its own window.
    listeners_.push_back({event, call.origin.window, id, *handler});
    reply(Json(id));
  } else if (call.name == "unlisten") {
    auto id = as_id(call.args, "eventId");
    // Both the event and the id must match. An unknown or missing id removes nothing and still
    // gets a null reply.
    std::erase_if(listeners_, [&](const Listener& l) { return l.event == event && id && l.id == *id; });
    reply(Json(nullptr));
  } else if (call.name == "emit") {
    // Delivers directly instead of through dispatch, so the event goes out before the reply is
    // sent.
    emit_on_main(nullptr, event, payload);
    reply(Json(nullptr));
  } else if (call.name == "emit_to") {
    std::string label;
    // The target may be a plain text or an object with a "label" text. If neither yields a label,
    // the event goes to all windows.
    if (auto t = call.args.find("target"); t != call.args.end()) {
      if (t->is_string()) label = t->get<std::string>();
      else if (t->is_object() && t->contains("label") && (*t)["label"].is_string()) label = (*t)["label"];
    }
    if (label.empty()) emit_on_main(nullptr, event, payload);
    else emit_on_main(&label, event, payload);
    reply(Json(nullptr));
  } else {
    reply(crv::fail("command " + call.command + " not found"));
  }
}

void Shell::app_plugin(const Invocation& call, const Reply& reply) {
  const auto& pkg = context_.package;
  if (call.name == "version") reply(Json(pkg.version.to_string()));
  else if (call.name == "name") reply(Json(pkg.name));
  else if (call.name == "identifier") reply(Json(context_.config.identifier));
  else if (call.name == "shell_version") reply(Json(std::string(kShellVersion)));
  else if (call.name == "bundle_type") reply(Json(nullptr));  // not installed from a package format
  else if (call.name == "register_listener" || call.name == "remove_listener") reply(Json(nullptr));
  else reply(crv::fail("command " + call.command + " not found"));
}

void Shell::resources_plugin(const Invocation& call, const Reply& reply) {
  if (call.name != "close") {
    reply(crv::fail("command " + call.command + " not found"));
    return;
  }
  auto rid = as_id(call.args, "rid");
  // A missing id and an unknown one take the same error path; the missing one shows as "?".
  if (!rid || !close_resource(*rid)) {
    reply(crv::fail("resource id " + (rid ? std::to_string(*rid) : std::string("?")) + " is invalid"));
    return;
  }
  reply(Json(nullptr));
}

}  // namespace webshell
