// corvane-os-harness: drives the desktop core over JSON lines, for tests.
//
//   corvane-os-harness --ald DIR --res DIR --exe-dir DIR [--launchctl PATH]
//       [--opener PATH] [--clipboard PATH] [--<limit>-ms N ...]
//
// Each input line is one object:
//   {"id": 1, "cmd": "greet", "args": {"name": "x"}}      a command
//   {"id": 2, "cmd": "greet", "args_text": "{...}"}       arguments as raw JSON text
//   {"id": 3, "cmd": "__setup"}                           the set-up hook
//   {"id": 4, "cmd": "__window_event", "label": "main", "event": "close_requested"}
//   {"id": 5, "cmd": "__exit"}
// Output lines: {"id":1,"ok":<value>} | {"id":1,"err":"text"} |
// {"id":1,"not_handled":true} | {"event":"name","payload":<value>}.
// restart_app prints {"event":"__restart","payload":null} and ends the
// harness in place of starting a new process. At the end of input the
// harness behaves like a closed main window: the close hook runs, then every
// task is stopped.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "desktop/core.hpp"

namespace {

using namespace crv::desktop;

std::mutex g_out_mu;

void print_line(const Json& j) {
  std::string text = to_compact(j);
  std::lock_guard lock(g_out_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingSink final : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    Json j = Json::object();
    j["event"] = std::string(name);
    j["payload"] = payload;
    print_line(j);
  }
};

Reply reply_for(Json id) {
  return [id](CommandResult r) {
    Json j = Json::object();
    j["id"] = id;
    if (r) j["ok"] = std::move(*r);
    else j["err"] = r.error();
    print_line(j);
  };
}

int usage() {
  std::fprintf(stderr,
               "usage: corvane-os-harness --ald DIR --res DIR --exe-dir DIR [--launchctl PATH] [--opener PATH]\n"
               "       [--clipboard PATH] [--health-limit-ms N] [--local-poll-ms N] [--headless-poll-ms N]\n"
               "       [--health-request-ms N] [--remote-request-ms N] [--api-base-wait-ms N]\n"
               "       [--stop-grace-ms N] [--launchctl-limit-ms N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ald, res, exe_dir;
  CoreOptions opts;
  ProgramDesktopTools::Programs programs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    auto ms = [&] { return std::chrono::milliseconds(std::stoll(v)); };
    if (a == "--ald") ald = v;
    else if (a == "--res") res = v;
    else if (a == "--exe-dir") exe_dir = v;
    else if (a == "--launchctl") opts.launchctl.program = v;
    else if (a == "--launchctl-limit-ms") opts.launchctl.limit = ms();
    else if (a == "--opener") programs.opener = v;
    else if (a == "--clipboard") { programs.clipboard = v; programs.clipboard_args.clear(); }
    else if (a == "--health-limit-ms") opts.timing.health_limit = ms();
    else if (a == "--local-poll-ms") opts.timing.local_poll = ms();
    else if (a == "--headless-poll-ms") opts.timing.headless_poll = ms();
    else if (a == "--health-request-ms") opts.timing.health_request = ms();
    else if (a == "--remote-request-ms") opts.timing.remote_request = ms();
    else if (a == "--api-base-wait-ms") opts.timing.api_base_wait = ms();
    else if (a == "--stop-grace-ms") opts.timing.stop.grace = ms();
    else return usage();
  }
  if (ald.empty() || res.empty() || exe_dir.empty()) return usage();

  signal(SIGPIPE, SIG_IGN);
  Environment env = Environment::from_process();
  opts.dirs = AppDirs::fixed(ald, res, std::filesystem::path(exe_dir) / "corvane-os");
  opts.tools = std::make_shared<ProgramDesktopTools>(programs);
  opts.events = std::make_shared<PrintingSink>();
  opts.restart = [] {
    Json j = Json::object();
    j["event"] = "__restart";
    j["payload"] = nullptr;
    print_line(j);
    std::_Exit(0);
  };
  DesktopCore core(std::move(opts), env);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json msg;
    try {
      msg = Json::parse(line);
    } catch (const std::exception& e) {
      Json j = Json::object();
      j["id"] = nullptr;
      j["err"] = std::string("harness: bad input line: ") + e.what();
      print_line(j);
      continue;
    }
    Json id = msg.value("id", Json(nullptr));
    std::string cmd = msg.value("cmd", std::string());
    if (cmd == "__exit") break;
    if (cmd == "__setup") {
      auto s = core.app_setup();
      reply_for(id)(s ? CommandResult(Json(nullptr)) : CommandResult(tl::unexpected(s.error().full())));
      continue;
    }
    if (cmd == "__window_event") {
      std::string ev = msg.value("event", std::string("close_requested"));
      core.on_window_event(msg.value("label", std::string("main")),
                           ev == "close_requested" ? WindowEvent::CloseRequested : WindowEvent::Other);
      reply_for(id)(Json(nullptr));
      continue;
    }
    std::string args_text;
    if (auto it = msg.find("args_text"); it != msg.end() && it->is_string()) args_text = it->get<std::string>();
    else if (auto a = msg.find("args"); a != msg.end()) args_text = a->dump();
    else args_text = "{}";
    if (!core.dispatch(cmd, args_text, reply_for(id))) {
      Json j = Json::object();
      j["id"] = id;
      j["not_handled"] = true;
      print_line(j);
    }
  }
  core.on_window_event("main", WindowEvent::CloseRequested);
  core.stop_tasks();
  return 0;
}
