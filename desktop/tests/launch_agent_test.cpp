/*
 * Exercises the code that installs the daemon as a per-user launchd job: rendering its property
 * list, loading and unloading it, reporting its status and restarting it. Every launchctl run goes
 * to a fake started through a small shell script, so the host's own launchd is left alone. The
 * fake and the tests share one state directory: tests put marker files there to steer the fake,
 * and read back the argument lists it logged. The checks cover the exact bytes of the property
 * list, the exact order of launchctl calls and the exact error texts. Later steps of a test often
 * start from what earlier steps left on disk.
 */
#include "desktop/connection/launch_agent.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_util.hpp"

namespace crv::desktop::connection {
namespace {

using crv::desktop::testing::slurp;
using crv::desktop::testing::TempDir;
using crv::desktop::testing::write;
using crv::desktop::testing::write_script;
namespace fs = std::filesystem;

// Fixture with its own temporary tree for each test, so an installed property list or a marker
// file never carries over to the next test.
struct Agent : ::testing::Test {
  TempDir t;
  Environment env;
  Launchctl lc;
  // Passed to the fake as its first argument. Holds the markers "loaded", "fail_load",
  // "fail_unload" and "hang" as well as the call log.
  fs::path state() const { return t / "launchctl"; }
  // Must agree with the path the tested code derives from HOME, which SetUp points into the
  // temporary tree.
  fs::path plist() const { return t / "home/Library/LaunchAgents/com.tarvish.corvaned.plist"; }

  void SetUp() override {
    // Sets HOME in the Environment object handed to the tested functions, not in the process. The
    // Failures test relies on that: a fresh Environment reports HOME as not set.
    env.set("HOME", (t / "home").native());
    fs::create_directories(state());
    // Launchctl takes a single program path, so this wrapper supplies the interpreter, the fake
    // and the state directory in front of the real arguments. "$@" keeps each argument whole, and
    // exec lets Python take over the shell's process id, so a signal sent to the started process
    // reaches the fake itself.
    write_script(t / "launchctl.sh", std::string("#!/bin/sh\nexec ") + CRV_PYTHON3 + " " + DESKTOP_TEST_DIR +
                                         "/fakes/fake_launchctl.py " + state().native() + " \"$@\"\n");
    lc.program = (t / "launchctl.sh").native();
    // Five bytes long, which is the 5 in "corvaned=5" of the expected fingerprint line.
    write(t / "bin/corvaned", "12345");
  }
  // Baseline with neither ontology nor backend. Bind address, port and log paths have to match the
  // literals in golden().
  PlistParams params() const {
    return PlistParams{t / "bin/corvaned", StoragePaths{t / "ald/storage", t / "ald/storage/zentha.jsonl"},
                       "0.0.0.0", 9370, std::nullopt, std::nullopt, t / "ald/logs/corvaned.out.log",
                       t / "ald/logs/corvaned.err.log"};
  }
  // Calls since the last look, one argument list per call.
  std::vector<std::vector<std::string>> calls() {
    // Reading also deletes the log, so each result covers only the launchctl runs since the
    // previous call. A test that skips a drain finds the older runs mixed into its next
    // comparison.
    std::vector<std::vector<std::string>> out;
    fs::path log = state() / "calls.jsonl";
    // No log means that launchctl has not run since the last look, which tests use to prove that
    // nothing was called.
    if (!fs::exists(log)) return out;
    for (auto line : split(slurp(log))) out.push_back(Json::parse(line).get<std::vector<std::string>>());
    fs::remove(log);
    return out;
  }
  // Returns only pieces that end in a newline: "a\nb\n" gives a and b, while a tail without a
  // newline is left out. This way the end of the log adds no empty string, which would fail to
  // parse as JSON.
  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(s.substr(start, nl - start));
    return out;
  }
};

// The expected property list written out literally, so any change in key order, indentation or
// blank lines fails the test. extra_env must hold complete, indented lines, because it is inserted
// right after the port entry and before the closing dict tag.
std::string golden(const std::string& root, const std::string& bin_dir, const std::string& ald,
                   const std::string& extra_env, const std::string& backend_size) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<!-- binary-fingerprint corvaned=5 backend=" + backend_size + " -->\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "  <key>Label</key>\n"
         "  <string>com.tarvish.corvaned</string>\n"
         "\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>\n"
         "    <string>" + bin_dir + "/corvaned</string>\n"
         "  </array>\n"
         "\n"
         "  <key>RunAtLoad</key>\n"
         "  <true/>\n"
         "\n"
         "  <key>KeepAlive</key>\n"
         "  <dict>\n"
         "    <key>SuccessfulExit</key>\n"
         "    <false/>\n"
         "    <key>Crashed</key>\n"
         "    <true/>\n"
         "  </dict>\n"
         "\n"
         "  <key>ThrottleInterval</key>\n"
         "  <integer>5</integer>\n"
         "\n"
         "  <key>EnvironmentVariables</key>\n"
         "  <dict>\n"
         "    <key>STORAGE_DIR</key>\n"
         "    <string>" + root + "</string>\n"
         "    <key>ZENTHA_PATH</key>\n"
         "    <string>" + root + "/zentha.jsonl</string>\n"
         "    <key>CORVANED_BIND</key>\n"
         "    <string>0.0.0.0</string>\n"
         "    <key>CORVANED_PORT</key>\n"
         "    <string>9370</string>\n" + extra_env +
         "  </dict>\n"
         "\n"
         "  <key>StandardOutPath</key>\n"
         "  <string>" + ald + "/logs/corvaned.out.log</string>\n"
         "  <key>StandardErrorPath</key>\n"
         "  <string>" + ald + "/logs/corvaned.err.log</string>\n"
         "\n"
         "  <key>ProcessType</key>\n"
         "  <string>Background</string>\n"
         "</dict>\n"
         "</plist>\n";
}

TEST_F(Agent, PlistGoldenBytes) {
  std::string root = (t / "ald/storage").native(), bin = (t / "bin").native(), ald = (t / "ald").native();
  // Without a backend the fingerprint still names it, with size 0, and no optional environment
  // keys appear.
  EXPECT_EQ(render_plist(params()), golden(root, bin, ald, "", "0"));

  // Seven bytes, hence the backend size "7" expected below.
  write(t / "bin/backend", "1234567");
  auto p = params();
  p.ontology = t / "res/ontology/base_ontology.json";
  p.backend = t / "bin/backend";
  // The ontology entry comes first. A backend then adds three keys: its own path, the frozen flag
  // and the storage root as its directory.
  std::string extra = "    <key>ONTOLOGY_PATH</key>\n    <string>" + (t / "res/ontology/base_ontology.json").native() +
                      "</string>\n"
                      "    <key>CORVANE_PYTHON</key>\n    <string>" + bin + "/backend</string>\n"
                      "    <key>CORVANE_BACKEND_FROZEN</key>\n    <string>1</string>\n"
                      "    <key>CORVANE_BACKEND_DIR</key>\n    <string>" + root + "</string>\n";
  EXPECT_EQ(render_plist(p), golden(root, bin, ald, extra, "7"));
}

TEST_F(Agent, Escaping) {
  // Only &, < and > are replaced; quotes may stay as they are in XML element text. The ampersands
  // produced by the other replacements must not be escaped again, or < would end up as &amp;lt;.
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d\"e'f");
  auto p = params();
  // No file is expected at this path, so the case also shows that rendering does not depend on the
  // daemon being present.
  p.daemon_executable = "/x/R&D <1>/\"q\"/corvaned";
  EXPECT_NE(render_plist(p).find("<string>/x/R&amp;D &lt;1&gt;/\"q\"/corvaned</string>"), std::string::npos);
}

// Walks one installation through its states. The steps depend on each other: the property list and
// the "loaded" marker left by one are the starting point of the next, so they cannot be reordered
// on their own.
TEST_F(Agent, EnsureLoadedMatrix) {
  using Calls = std::vector<std::vector<std::string>>;
  const std::string pl = plist().native();
  // One query finds out whether the job is loaded before acting, the other supplies the status
  // that is returned.
  const Calls list2 = {{"list", "com.tarvish.corvaned"}, {"list", "com.tarvish.corvaned"}};

  // First install: written, loaded.
  auto r = ensure_loaded(env, lc, params());
  ASSERT_TRUE(r) << r.error().full();
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(r->to_json().dump(),
            R"({"plist_path":")" + pl + R"(","status":"loaded","plist_rewritten":true,"load_invoked":true})");
  EXPECT_EQ(calls(), (Calls{{"list", "com.tarvish.corvaned"}, {"load", "-w", pl}, {"list", "com.tarvish.corvaned"}}));
  EXPECT_EQ(slurp(plist()), render_plist(params()));
  // No temporary file may stay behind next to the property list after a successful write.
  EXPECT_FALSE(fs::exists(plist().native() + ".tmp"));

  // Unchanged and loaded: only the two list queries, nothing written.
  auto mtime = fs::last_write_time(plist());
  r = ensure_loaded(env, lc, params());
  EXPECT_FALSE(r->plist_rewritten);
  EXPECT_FALSE(r->load_invoked);
  EXPECT_EQ(calls(), list2);
  // The modification time reveals a rewrite with identical bytes, which comparing contents would
  // miss.
  EXPECT_EQ(fs::last_write_time(plist()), mtime);

  // Unchanged but unloaded by hand: load only.
  fs::remove(state() / "loaded");
  r = ensure_loaded(env, lc, params());
  EXPECT_FALSE(r->plist_rewritten);
  EXPECT_TRUE(r->load_invoked);
  EXPECT_EQ(calls(), (Calls{{"list", "com.tarvish.corvaned"}, {"load", "-w", pl}, {"list", "com.tarvish.corvaned"}}));

  // A daemon of another size while loaded: rewrite, unload, load.
  write(t / "bin/corvaned", "123456");
  // Path and parameters are the same as before, but the size went from 5 to 6 bytes. That changes
  // the fingerprint comment, so the rendered text no longer equals the file on disk.
  r = ensure_loaded(env, lc, params());
  EXPECT_TRUE(r->plist_rewritten);
  EXPECT_TRUE(r->load_invoked);
  EXPECT_EQ(r->status, HeadlessStatus::Loaded);
  // launchd reads a property list when the job is loaded, so a changed file takes effect only if
  // the old job is unloaded first.
  EXPECT_EQ(calls(), (Calls{{"list", "com.tarvish.corvaned"},
                            {"unload", "-w", pl},
                            {"load", "-w", pl},
                            {"list", "com.tarvish.corvaned"}}));

  // A failing unload before the reload is ignored.
  write(state() / "fail_unload", "nope");
  auto p = params();
  // A new port forces a rewrite while the job is loaded, the combination in which unload is
  // called.
  p.port = 9371;
  EXPECT_TRUE(ensure_loaded(env, lc, p));
  calls();
  fs::remove(state() / "fail_unload");

  // A failing load is the error; the new file stays for the next try.
  fs::remove(state() / "loaded");
  // The leading spaces and the trailing newline are there to show that launchctl's output is
  // trimmed before it goes into the error text.
  write(state() / "fail_load", "  Load failed: 5: Input/output error\n");
  p.port = 9372;
  r = ensure_loaded(env, lc, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "launchctl [\"load\", \"-w\", \"" + pl + "\"] failed: Load failed: 5: Input/output error");
  EXPECT_EQ(slurp(plist()), render_plist(p));
  calls();
  fs::remove(state() / "fail_load");
  // The file already matches port 9372 from the failed attempt, so the retry loads it without
  // writing again.
  r = ensure_loaded(env, lc, p);
  EXPECT_FALSE(r->plist_rewritten);
  EXPECT_TRUE(r->load_invoked);
}

TEST_F(Agent, StatusUninstallAndKickstart) {
  using Calls = std::vector<std::vector<std::string>>;
  // With no property list the answer comes from the missing file alone, without asking launchctl;
  // the empty call log below confirms it.
  EXPECT_EQ(*cmd_get_headless_status(env, lc), "notinstalled");
  EXPECT_TRUE(cmd_uninstall_headless_daemon(env, lc)->is_null());
  EXPECT_TRUE(calls().empty()) << "no launchctl run without a property list";

  // The content does not matter here: status depends on the file being present and on launchctl's
  // answer.
  write(plist(), "x");
  EXPECT_EQ(*cmd_get_headless_status(env, lc), "installednotloaded");
  write(state() / "loaded", "");
  EXPECT_EQ(*cmd_get_headless_status(env, lc), "loaded");
  // Drops the list queries made by the status calls, so the next comparison sees only what
  // uninstalling runs.
  calls();
  EXPECT_TRUE(cmd_uninstall_headless_daemon(env, lc)->is_null());
  // Uninstalling goes straight to unload without a list query, then removes the file.
  EXPECT_EQ(calls(), (Calls{{"unload", "-w", plist().native()}}));
  EXPECT_FALSE(fs::exists(plist()));

  EXPECT_TRUE(launchctl_kickstart(lc));
  // The job is addressed in the user's GUI domain, for example gui/501/com.tarvish.corvaned for
  // user id 501. The -k flag makes launchd kill a running instance before starting it again.
  EXPECT_EQ(calls(), (Calls{{"kickstart", "-k", "gui/" + std::to_string(::getuid()) + "/com.tarvish.corvaned"}}));
}

TEST_F(Agent, Failures) {
  Environment no_home;
  EXPECT_EQ(cmd_get_headless_status(no_home, lc).error().full(), "HOME not set");
  EXPECT_EQ(ensure_loaded(no_home, lc, params()).error().full(), "HOME not set");

  // Nothing exists at this path, so starting the program itself fails. The prefix tells which
  // operation was tried: "run launchctl list" for the status query, "spawn launchctl" for a load.
  Launchctl missing{(t / "no-such-launchctl").native(), lc.limit};
  // Needed to get as far as launchctl; without the file the status would be "notinstalled" and
  // nothing would be run.
  write(plist(), "x");
  auto st = cmd_get_headless_status(env, missing);
  EXPECT_TRUE(st.error().full().starts_with("run launchctl list: ")) << st.error().full();
  auto ld = launchctl_load(missing, plist());
  EXPECT_TRUE(ld.error().full().starts_with("spawn launchctl: ")) << ld.error().full();

  // A launchctl that never answers is cut off.
  write(state() / "hang", "");
  // The limit is repeated in the error text, which is why the message below says 300ms.
  Launchctl slow{lc.program, std::chrono::milliseconds(300)};
  auto started = std::chrono::steady_clock::now();
  auto hung = launchctl_load(slow, plist());
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().full().find("failed: no answer within 300ms") != std::string::npos) << hung.error().full();
  // Far above the 300 ms limit so that a busy machine does not fail the test, yet still low enough
  // to notice a call that waits on a hung process.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace crv::desktop::connection
