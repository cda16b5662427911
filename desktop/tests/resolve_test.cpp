/*
 * Tests how the app settles on a backend address and checks that it answers. Small status servers
 * run as child processes to play healthy and failing backends, and a free port nobody listens on
 * plays an unreachable one. In remote mode a bad answer becomes a warning on a successful result,
 * while a missing address or a missing local daemon is an error. The commands that report or
 * restart the connection read the shared ConnectionState, so some tests fill it by hand instead of
 * resolving.
 */
#include "desktop/connection/resolve.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/process.hpp"
#include "test_util.hpp"

namespace crv::desktop::connection {
namespace {

using crv::desktop::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono;

// A loopback server answering every GET with one status.
class StatusServer {
 public:
  // Starts the server and blocks until it has printed its port as the first line of output, so the
  // port is known once the constructor returns.
  explicit StatusServer(int status) {
    int fds[2];
    // Close-on-exec keeps the pipe out of unrelated children. One that held the write end open
    // would keep the read loop below from seeing the end of the stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    SpawnSpec spec{CRV_PYTHON3, {std::string(DESKTOP_TEST_DIR) + "/fakes/status_server.py", std::to_string(status)},
                   std::nullopt, -1, fds[1], -1};
    auto pid = spawn_process(spec);
    ::close(fds[1]);
    // The parent's write end is already closed at this point, so if the child dies without
    // printing, the read ends instead of waiting for ever.
    if (pid) pid_ = *pid;
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    // A line "8123" gives port 8123; no line at all gives 0.
    port_ = static_cast<std::uint16_t>(std::stoi(line.empty() ? "0" : line));
  }
  ~StatusServer() {
    // The check matters because kill() with -1 would signal every process this user may signal. A
    // server that did start is killed and then waited for, so no zombie remains.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The port was free a moment ago and nothing is bound to it, so connecting is expected to be
// refused.
std::uint16_t closed_port() { return *pick_free_loopback_port(); }

struct Resolve : ::testing::Test {
  TempDir t;
  Environment env;
  Runtime rt;
  std::shared_ptr<ConnectionState> state = std::make_shared<ConnectionState>();
  // Built from env, rt and state, so it has to be declared after them: members are initialised in
  // order of declaration.
  ResolveContext ctx{env, Launchctl{}, ConnectionTiming{}, rt, state};
  ResolveParams remote(const std::string& url) {
    ResolveParams p;
    p.app_local_data = t / "ald";
    p.config.mode = Mode::Remote;
    p.config.remote.url = url;
    return p;
  }
};

TEST_F(Resolve, RemoteModeWarnings) {
  StatusServer ok(204), missing(404), down(503);
  // Surrounding blanks and the /api/ ending are removed, so the snapshot shows the bare server
  // address. Status 204 is enough to count as healthy.
  auto r = resolve(remote("  " + ok.url() + "/api/  "), ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->snapshot().dump(), R"({"mode":"remote","api_base":")" + ok.url() + R"(","headless":null,"warnings":[]})");

  // An unhealthy remote still resolves with its base URL; the problem is only listed as a warning.
  r = resolve(remote(missing.url() + "/api/"), ctx);
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0], "remote " + missing.url() + "/healthz returned status 404 Not Found");
  EXPECT_EQ(r->base_url, missing.url());

  r = resolve(remote(down.url()), ctx);
  EXPECT_EQ(r->warnings.at(0), "remote " + down.url() + "/healthz returned status 503 Service Unavailable");

  std::string nothing = "http://127.0.0.1:" + std::to_string(closed_port());
  r = resolve(remote(nothing), ctx);
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_TRUE(r->warnings[0].starts_with("remote " + nothing + "/healthz unreachable: ")) << r->warnings[0];

  // The last value is blank as well once its /api/ ending has been cut off.
  for (const char* blank : {"", "   ", "/api/"})
    EXPECT_EQ(resolve(remote(blank), ctx).error().full(), "Remote mode selected but no remote URL configured");
}

TEST_F(Resolve, HealthWait) {
  StatusServer ok(200), down(503);
  // Answers false throughout, so the waits below end only on a healthy reply or on their time
  // limit.
  auto never = [] { return false; };
  EXPECT_TRUE(wait_for_healthz(ok.port(), milliseconds(5000), milliseconds(200), milliseconds(2000), "", rt, never));
  auto start = steady_clock::now();
  auto r = wait_for_healthz(down.port(), milliseconds(700), milliseconds(200), milliseconds(2000), "", rt, never);
  // Replies with status 503 do not end the wait early; it goes on asking until the whole 700 ms
  // have passed.
  EXPECT_GE(steady_clock::now() - start, milliseconds(700));
  EXPECT_EQ(r.error().full(), "corvaned at http://127.0.0.1:" + std::to_string(down.port()) +
                                  "/healthz didn't become healthy within 700ms");
  auto port = closed_port();
  r = wait_for_healthz(port, milliseconds(1000), milliseconds(250), milliseconds(2000), "headless ", rt, never);
  // The caller's prefix goes in front of the text, and a limit of whole seconds is printed as
  // such: 1000 ms becomes 1s.
  EXPECT_EQ(r.error().full(), "headless corvaned at http://127.0.0.1:" + std::to_string(port) +
                                  "/healthz didn't become healthy within 1s");
}

TEST_F(Resolve, LocalModeWithoutDaemonFails) {
  ResolveParams p;
  p.app_local_data = t / "ald";
  // Mode is left at its default here. Headless mode, tried next, needs the same bundled binary and
  // fails the same way.
  EXPECT_EQ(resolve(p, ctx).error().full(), "bundled corvaned binary not found");
  p.config.mode = Mode::Headless;
  EXPECT_EQ(resolve(p, ctx).error().full(), "bundled corvaned binary not found");
}

TEST_F(Resolve, ApiBaseSources) {
  ConnectionTiming quick;
  // Shortens the wait for a resolution, which the unresolved cases below would otherwise sit
  // through in full.
  quick.api_base_wait = milliseconds(300);
  quick.api_base_step = milliseconds(50);
  struct Case {
    std::vector<std::pair<const char*, const char*>> vars;
    bool resolved;
    const char* want;
  } cases[] = {
      {{{"CORVANED_API_BASE", "  http://a:1//  "}}, true, "http://a:1/api"},
      {{{"CORVANED_API_BASE", "/"}, {"INTERNAL_API_BASE_URL", " http://b:2/ "}}, true, "http://b:2/api"},
      {{{"CORVANED_API_BASE", " "}}, true, "http://127.0.0.1:5555/api"},
      {{}, false, "http://127.0.0.1:9370/api"},
      {{{"CORVANE_BACKEND_PORT", "letters"}, {"PORT", "8001"}}, false, "http://127.0.0.1:8001/api"},
      {{{"CORVANE_BACKEND_PORT", "70000"}}, false, "http://127.0.0.1:9370/api"},
      {{{"CORVANE_BACKEND_PORT", "  +8002 "}, {"PORT", "8001"}}, false, "http://127.0.0.1:8002/api"},
  };
  for (const auto& c : cases) {
    // Fresh environment and state for each row, so no variable from an earlier row can decide a
    // later one.
    Environment e;
    for (const auto& [k, v] : c.vars) e.set(k, v);
    ConnectionState st;
    if (c.resolved) {
      st.resolved.emplace();
      st.resolved->base_url = "http://127.0.0.1:5555";
    }
    EXPECT_EQ(cmd_get_backend_api_base(e, st, quick, rt), c.want);
  }
}

TEST_F(Resolve, ProbeAnswers) {
  ConnectionTiming timing;
  // Nothing remains of the address after trimming, so the answer is given without a request and
  // with zero latency.
  EXPECT_EQ(cmd_probe_remote_endpoint("  /api ", timing)->dump(),
            R"({"ok":false,"status":null,"latency_ms":0,"error":"empty URL"})");
  StatusServer down(503), ok(200);
  auto r = cmd_probe_remote_endpoint(down.url() + "/api/", timing);
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ((*r)["status"], 503);
  // A reply with a bad status is not an error: ok is false and the status is given. The error
  // field is for requests that got no reply, as in the last case.
  EXPECT_TRUE((*r)["error"].is_null());
  EXPECT_EQ((*cmd_probe_remote_endpoint(ok.url(), timing))["ok"], true);
  r = cmd_probe_remote_endpoint("http://127.0.0.1:" + std::to_string(closed_port()), timing);
  EXPECT_TRUE((*r)["status"].is_null());
  EXPECT_TRUE((*r)["error"].is_string());
}

TEST_F(Resolve, RestartNeedsAHeadlessResolution) {
  auto dirs = AppDirs::fixed(t / "ald", t / "res", t / "exe/corvane-os");
  EXPECT_EQ(cmd_restart_headless_daemon(dirs, ctx).error().full(), "connection not yet resolved");
  state->resolved.emplace();
  // A resolution with no headless part, which is a different refusal from having no resolution at
  // all.
  state->resolved->base_url = "http://127.0.0.1:1";
  EXPECT_EQ(cmd_restart_headless_daemon(dirs, ctx).error().full(), "not in headless mode");
  EXPECT_TRUE(cmd_get_connection_snapshot(*state).is_object());
  shutdown(*state);
  // Shutting down also drops the resolution, so the snapshot goes back to null.
  EXPECT_TRUE(cmd_get_connection_snapshot(*state).is_null());
}

}  // namespace
}  // namespace crv::desktop::connection
