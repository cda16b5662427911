// One real window under a virtual display: the test page drives the bridge and
// reports each step back through a command of the test's own dispatcher.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "smoke_page_assets.hpp"
#include "webshell/gtk_app.hpp"
#include "webshell/plugins.hpp"
#include "webshell/startup.hpp"

namespace webshell {
namespace {

// Answers every request on a free loopback port with "ok", as the daemon's
// health route does, with a CORS header for the app page's origin.
class TinyDaemon {
 public:
  // The socket is bound and listening before the thread starts, so port() is valid and clients can
  // connect as soon as the constructor returns.
  TinyDaemon() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The zeroed sin_port let bind pick a free port; getsockname reads that choice back, still in
    // network byte order.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The only way out of the loop: accept4 fails once the destructor has shut the listening
        // socket down.
        if (c < 0) return;
        char buf[4096];
        // The request is read but not looked at, since the answer is the same for every path and
        // method.
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        (void)n;
        std::string resp =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // The order matters: shutdown wakes the thread blocked in accept4, which closing the descriptor
  // alone would not do on Linux, and the join comes before the members the thread uses go away.
  ~TinyDaemon() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// What the dispatcher, the window-event hook and the watchdog share while the application runs;
// the mutex guards all of it, and changed wakes the watchdog.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  // Keyed by step name, so a step reported twice keeps its last value. Looking up a step that was
  // never reported inserts null, which then fails its comparison.
  std::map<std::string, Json> steps;
  std::vector<WindowEvent> window_events;
  // Set once, when the closing of the window is put in motion; from then on the watchdog no longer
  // steps in.
  bool done = false;

  // The caller holds the mutex.
  bool has(const char* step) { return steps.count(step) > 0; }
};

TEST(SmokeWindow, PageDrivesTheBridgeInARealWindow) {
  TinyDaemon daemon;
  auto context = build_context_on_own_thread([] { return build_app_context(smoke_page_assets()); });
  ASSERT_TRUE(context) << context.error().full();

  Reports reports;
  // Filled by setup when the shell exists; the dispatcher and the watchdog reach the shell through
  // it from their own threads.
  ShellHandle shell_handle;
  // WEBSHELL_SCREENSHOT_DIR keeps the screenshot for a look; otherwise it is removed.
  const char* keep_dir = std::getenv("WEBSHELL_SCREENSHOT_DIR");
  // The process id keeps parallel runs apart, for example webshell-smoke-4711.png.
  const std::string screenshot =
      ((keep_dir ? std::filesystem::path(keep_dir) : std::filesystem::temp_directory_path()) /
       ("webshell-smoke-" + std::to_string(::getpid()) + ".png"))
          .string();
  // Atomic because the snapshot callback writes it without holding the mutex.
  std::atomic<bool> snapshot_ok{false};

  RunOptions options;
  options.page_console_to_stdout = true;
  options.plugins = default_plugins();
  options.setup = [&](Shell& shell) -> crv::Status {
    shell_handle = shell.handle();
    return {};
  };
  // Events are kept in order of arrival, which the close check at the end of the test depends on.
  options.on_window_event = [&](Shell&, const WindowEvent& e) {
    std::lock_guard lock(reports.mutex);
    reports.window_events.push_back(e);
  };
  options.dispatcher = [&](std::string_view cmd, const Json& args) -> DispatchOutcome {
    if (cmd == "smoke_echo") return DispatchOutcome::answer(Json{{"echo", args.value("text", "")}});
    if (cmd == "smoke_fail") return DispatchOutcome::error("smoke failure on purpose");
    if (cmd == "smoke_config")
      return DispatchOutcome::answer(Json{{"daemon", "http://127.0.0.1:" + std::to_string(daemon.port())}});
    if (cmd != "smoke_report") return DispatchOutcome::not_handled();
    std::string step = args.value("step", "");
    // Held until the handler returns, so storing the step, judging whether the run is finished and
    // setting done are one action to the other threads.
    std::lock_guard lock(reports.mutex);
    reports.steps[step] = args.value("value", Json());
    // Emitted from this worker thread, not the toolkit thread.
    if (step == "echo") shell_handle.emit("smoke:ping", Json{{"n", 42}, {"text", "from C++"}});
    // An "error" step ends the run at once. Otherwise all three final steps are needed, in
    // whatever order they arrive: "ready" and "event" without "page-event" keeps the window open.
    bool finished = reports.has("error") ||
                    (reports.has("ready") && reports.has("event") && reports.has("page-event"));
    // Without the done check, each report after the last needed one would take another snapshot
    // and close the window again.
    if (finished && !reports.done) {
      reports.done = true;
      // The locals captured by reference here outlive the job because run_app is called from the
      // same test body.
      shell_handle.run([&](Shell& shell) {
        snapshot_window(shell, "main", screenshot, [&](crv::Status st) {
          // The window is closed only here, after the snapshot, so it still exists while being
          // captured. A failed snapshot must close it too: done has already sent the watchdog
          // away, and nothing else would end the run.
          snapshot_ok = st.has_value();
          if (!st) std::fprintf(stderr, "snapshot: %s\n", st.error().full().c_str());
          shell.close_window("main");  // as the close button does: the hook runs first
        });
      });
    }
    reports.changed.notify_all();
    return DispatchOutcome::answer(nullptr);
  };

  // Watchdog: a stuck page must not hang the test.
  std::atomic<bool> stop_watchdog{false};
  std::thread watchdog([&] {
    std::unique_lock lock(reports.mutex);
    reports.changed.wait_for(lock, std::chrono::seconds(120), [&] { return reports.done || stop_watchdog.load(); });
    // Exit code 3 makes run_app return a non-zero code, which the check below reports as the
    // watchdog's doing.
    if (!reports.done && !stop_watchdog) shell_handle.run([](Shell& shell) { shell.exit(3); });
  });

  auto code = run_app(*context, std::move(options));
  {
    // The flag changes under the mutex so that the watchdog cannot test it, find it false and then
    // miss the notification, which would leave the join waiting for the full 120 seconds.
    std::lock_guard lock(reports.mutex);
    stop_watchdog = true;
  }
  reports.changed.notify_all();
  // Joined before the first ASSERT, since a failing ASSERT returns from the test and destroying a
  // joinable thread terminates the process.
  watchdog.join();

  ASSERT_TRUE(code) << code.error().full();
  EXPECT_EQ(*code, 0) << "the watchdog ended the run";
  std::lock_guard lock(reports.mutex);
  ASSERT_FALSE(reports.has("error")) << reports.steps["error"];

  EXPECT_EQ(reports.steps["start"]["ipcType"], "object");
  EXPECT_EQ(reports.steps["start"]["otherShellGlobals"], Json::array());
  // A non-ASCII letter, quotes and a closing script tag must all come back unchanged, as these are
  // what careless quoting between page and C++ would break.
  EXPECT_EQ(reports.steps["echo"], (Json{{"echo", "h\u00e9llo \"quoted\" </script>"}}));
  EXPECT_EQ(reports.steps["refused"], "Command plugin:fs|write_text_file not allowed by ACL");
  EXPECT_EQ(reports.steps["unknown"], "command no_such_command not found");
  EXPECT_EQ(reports.steps["failing"], "smoke failure on purpose");
  EXPECT_EQ(reports.steps["version"], "0.3.0");
  EXPECT_EQ(reports.steps["title"], "Corvane OS Alpha 0.3");  // not the page's own title
  EXPECT_GE(reports.steps["size"]["width"].get<int>(), 1024);
  EXPECT_GE(reports.steps["size"]["height"].get<int>(), 720);
  EXPECT_EQ(reports.steps["fullscreen-refused"], "Command plugin:window|set_fullscreen not allowed by ACL");
  EXPECT_EQ(reports.steps["opener-refused"], "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(reports.steps["fs-refused"], "forbidden path: /etc/hostname");
  EXPECT_EQ(reports.steps["shell-refused"], "program not allowed on the configured shell scope: sh");
  EXPECT_EQ(reports.steps["wasm"], (Json{{"type", "application/wasm"}, {"sum", 5}}));
  EXPECT_EQ(reports.steps["worker"], 42);
  EXPECT_EQ(reports.steps["daemon"], "ok");
  EXPECT_EQ(reports.steps["fallback"], true);
  EXPECT_EQ(reports.steps["event"]["event"], "smoke:ping");
  EXPECT_EQ(reports.steps["event"]["payload"], (Json{{"n", 42}, {"text", "from C++"}}));
  EXPECT_EQ(reports.steps["page-event"], (Json{{"from", "page"}}));

  bool close_hook = false, destroyed = false;
  for (const auto& e : reports.window_events) {
    if (e.kind == WindowEvent::Kind::close_requested && e.label == "main") close_hook = true;
    // Counts only when the hook came first: close_requested then destroyed gives true, while
    // destroyed before close_requested leaves it false.
    if (e.kind == WindowEvent::Kind::destroyed && e.label == "main") destroyed = close_hook;
  }
  EXPECT_TRUE(close_hook);
  EXPECT_TRUE(destroyed) << "the window closes after the close hook";
  EXPECT_TRUE(snapshot_ok);
  EXPECT_GT(std::filesystem::file_size(screenshot), 0u);
  if (!keep_dir) std::filesystem::remove(screenshot);
}

}  // namespace
}  // namespace webshell
