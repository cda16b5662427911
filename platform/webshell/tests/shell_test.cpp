// The toolkit-neutral shell over a test backend: a queue stands in for the
// toolkit thread and delivered messages are recorded per window.
#include "webshell/shell.hpp"

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "webshell/ipc.hpp"
#include "webshell/plugins.hpp"
#include "webshell/startup.hpp"

namespace webshell {
namespace {

// These are globals because the poster is a plain function with no object to keep a queue in. The
// queue outlives each TestShell and is shared by the tests here, so work left behind by one test
// is run by the next one that pumps.
std::mutex g_queue_mutex;
std::condition_variable g_queue_cv;
std::deque<std::function<void()>> g_queue;

// Callable from any thread. The work is only stored here; it runs later on the thread that calls
// pump_until.
void post_to_queue(std::function<void()> fn) {
  std::lock_guard lock(g_queue_mutex);
  g_queue.push_back(std::move(fn));
  g_queue_cv.notify_all();
}

// A shell without a toolkit: it records deliveries, closed windows and the quit request for the
// tests to look at. Messages are parsed as they arrive, so tests compare JSON fields and not text.
// The records have no lock, so they belong to the thread that pumps the queue.
class TestShell : public Shell {
 public:
  explicit TestShell(const AppContext& ctx) : Shell(ctx) { set_poster(&post_to_queue); }
  // Detaching happens in this destructor because afterwards the recording fields are destroyed and
  // virtual calls no longer reach the overrides above.
  ~TestShell() override { detach_lifeline(); }

  // Runs queued work until `done` holds (or 10 s pass).
  template <class Pred>
  bool pump_until(Pred done) {
    // One fixed deadline covers the whole call, so several waits share the ten seconds. `done` is
    // tested before the queue is touched, so a condition that already holds runs no work.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      std::function<void()> fn;
      {
        // The lock ends with this block, before fn() runs. Work may post more work, and
        // post_to_queue would then block forever on a mutex its own thread still holds.
        std::unique_lock lock(g_queue_mutex);
        if (!g_queue_cv.wait_until(lock, deadline, [] { return !g_queue.empty(); })) return false;
        fn = std::move(g_queue.front());
        g_queue.pop_front();
      }
      fn();
    }
    return true;
  }

  // Sends one invoke and waits for its reply.
  Json call(const std::string& window, bool local, const Json& message) {
    // Stays empty until the reply callback fills it, so it makes no difference whether the reply
    // comes inside handle_message or from queued work.
    std::optional<std::string> answer;
    handle_message(CallOrigin{window, window, local}, message.dump(), [&](std::string a) { answer = std::move(a); });
    EXPECT_TRUE(pump_until([&] { return answer.has_value(); })) << message.dump();
    // After a timeout the failure is already recorded, and a null Json lets the caller go on to
    // its own comparison.
    return answer ? Json::parse(*answer) : Json();
  }

  // A window keeps its label when its page changes, so the listeners have to be dropped by window.
  void page_replaced(const std::string& window) { forget_listeners_of(window); }

  std::vector<std::pair<std::string, Json>> delivered;
  std::vector<std::string> closed;
  bool quit = false;

 protected:
  void deliver_impl(const std::string& window, const std::string& message) override {
    delivered.emplace_back(window, Json::parse(message));
  }
  void quit_impl() override { quit = true; }
  void close_window_impl(const std::string& label) override { closed.push_back(label); }
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = build_app_context(assets_.table());
    ASSERT_TRUE(ctx);
    // The context moves to its final place on the heap before the shell is built, so the reference
    // the shell receives does not point at the local result.
    context_ = std::make_unique<AppContext>(std::move(*ctx));
    shell_ = std::make_unique<TestShell>(*context_);
    // Covers the three outcomes a dispatcher can give here. not_handled is not a reply in itself:
    // the shell turns it into "command nope not found". "echo" returns its arguments, which shows
    // how they arrived.
    shell_->set_dispatcher([](std::string_view cmd, const Json& args) {
      if (cmd == "get_backend_api_base") return DispatchOutcome::answer("http://127.0.0.1:9370/api");
      if (cmd == "echo") return DispatchOutcome::answer(args);
      if (cmd == "broken") return DispatchOutcome::error("read connection.json: broken");
      return DispatchOutcome::not_handled();
    });
  }
  // The order of these three matters. Members are destroyed last to first, so the shell goes
  // before the context it was built from, and the context before its assets.
  testing::OwnedTable assets_{{{"/index.html", "<!doctype html>"}, {"/a.js", ""}}};
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<TestShell> shell_;
};

// ok and err build complete replies, so comparing with them also catches a missing or surplus
// field.
Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
Json err(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

TEST_F(ShellTest, RoutesOwnCommandsAndPluginCommands) {
  // Two checks show up in this table. The program's own commands need a local page but work in
  // both windows, while plugin:app commands also depend on the window: "other" gets the API
  // address but not the version. Names the dispatcher does not know and plug-ins that are not
  // registered each have their own error text.
  struct Case {
    const char* window;
    bool local;
    Json message;
    Json reply;
  } cases[] = {
      {"main", true, {{"cmd", "get_backend_api_base"}}, ok("http://127.0.0.1:9370/api")},
      {"other", true, {{"cmd", "get_backend_api_base"}}, ok("http://127.0.0.1:9370/api")},
      {"main", true, {{"cmd", "echo"}, {"args", {{"params", {{"a", 1}}}}}}, ok({{"params", {{"a", 1}}}})},
      {"main", true, {{"cmd", "broken"}}, err("read connection.json: broken")},
      {"main", true, {{"cmd", "nope"}}, err("command nope not found")},
      {"main", false, {{"cmd", "get_backend_api_base"}},
       err("Command get_backend_api_base not allowed on a page outside the app")},
      {"main", true, {{"cmd", "plugin:app|version"}}, ok("0.3.0")},
      {"main", true, {{"cmd", "plugin:app|name"}}, ok("Corvane OS Alpha 0.3")},
      {"other", true, {{"cmd", "plugin:app|version"}}, err("Command plugin:app|version not allowed by ACL")},
      {"main", false, {{"cmd", "plugin:app|version"}}, err("Command plugin:app|version not allowed by ACL")},
      {"main", true, {{"cmd", "plugin:fs|write_text_file"}, {"args", {{"path", "/tmp/x"}}}},
       err("Command plugin:fs|write_text_file not allowed by ACL")},
      {"main", true, {{"cmd", "plugin:window|set_fullscreen"}, {"args", {{"value", false}}}},
       err("Command plugin:window|set_fullscreen not allowed by ACL")},
      {"main", true, {{"cmd", "plugin:resources|close"}, {"args", {{"rid", 99}}}}, err("resource id 99 is invalid")},
      {"main", true, {{"cmd", "plugin:event|listen"}, {"args", {{"event", "bad name!"}, {"handler", 1}}}},
       err("invalid event name: bad name!")},
      {"main", true, {{"cmd", "plugin:shell|execute"}, {"args", {{"program", "sh"}, {"options", {{"sidecar", true}}}}}},
       err("plugin shell not found")},  // no plug-ins registered in this fixture
      {"main", true, {{"args", {}}}, err("invalid IPC message: missing command name")},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_->call(c.window, c.local, c.message), c.reply) << c.message.dump();
}

TEST_F(ShellTest, EventsReachEveryListenerOfTheName) {
  auto listen = [&](const char* window, const char* event, int handler) {
    Json r = shell_->call(window, true, {{"cmd", "plugin:event|listen"}, {"args", {{"event", event}, {"handler", handler}}}});
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    return r["value"];
  };
  // The value returned by listen is the id that unlisten needs below; it is separate from the
  // handler number 11.
  Json first = listen("main", "task:completed", 11);
  listen("main", "task:completed", 12);
  listen("main", "task:failed", 13);

  // From another thread, as the program's relays do.
  std::thread([h = shell_->handle()] { h.emit("task:completed", Json{{"task_id", "t1"}}); }).join();
  // The emitting thread has been joined, and what it posted runs here while pumping. Of the three
  // listeners two have the emitted name, so two deliveries are expected and handler 13 stays
  // silent.
  ASSERT_TRUE(shell_->pump_until([&] { return shell_->delivered.size() == 2; }));
  for (const auto& [window, msg] : shell_->delivered) {
    EXPECT_EQ(window, "main");
    EXPECT_EQ(msg["event"], "task:completed");
    EXPECT_EQ(msg["payload"], (Json{{"task_id", "t1"}}));
  }
  // Listeners are served in the order in which they were added.
  EXPECT_EQ(shell_->delivered[0].second["handler"], 11);
  EXPECT_EQ(shell_->delivered[1].second["handler"], 12);

  // The page's own emit reaches its listeners too; an unlistened handler does not.
  shell_->delivered.clear();
  EXPECT_EQ(shell_->call("main", true,
                         {{"cmd", "plugin:event|unlisten"}, {"args", {{"event", "task:completed"}, {"eventId", first}}}}),
            ok(nullptr));
  EXPECT_EQ(shell_->call("main", true,
                         {{"cmd", "plugin:event|emit"}, {"args", {{"event", "task:completed"}, {"payload", 5}}}}),
            ok(nullptr));
  // No further pumping is needed: the delivery is already recorded when the reply to the emit has
  // arrived. Only handler 12 is still listening.
  ASSERT_EQ(shell_->delivered.size(), 1u);
  EXPECT_EQ(shell_->delivered[0].second["handler"], 12);
  EXPECT_EQ(shell_->delivered[0].second["payload"], 5);
}

TEST_F(ShellTest, AReplacedPageLosesItsListeners) {
  shell_->call("main", true, {{"cmd", "plugin:event|listen"}, {"args", {{"event", "swarm:progress"}, {"handler", 1}}}});
  shell_->page_replaced("main");  // a reload: the new page's handler 1 is something else
  shell_->call("main", true, {{"cmd", "plugin:event|emit"}, {"args", {{"event", "swarm:progress"}}}});
  // The reply to the emit has arrived by now, so a delivery would already be in the list and
  // emptiness is not a matter of timing.
  EXPECT_TRUE(shell_->delivered.empty());
}

TEST_F(ShellTest, WorkPostedAfterTheShellIsGoneIsDropped) {
  // The handle has to be taken while the shell exists; it is a separate object that may be used
  // after the shell is destroyed.
  ShellHandle handle = shell_->handle();
  shell_.reset();
  handle.emit("late:event", nullptr);
  bool ran = false;
  handle.run([&](Shell&) { ran = true; });
  // With the shell gone there is no pump_until, so the queue is emptied by hand. Swapping it out
  // under the lock lets the work run without the lock held.
  std::deque<std::function<void()>> pending;
  {
    std::lock_guard lock(g_queue_mutex);
    pending.swap(g_queue);
  }
  for (auto& fn : pending) fn();
  EXPECT_FALSE(ran);
}

TEST_F(ShellTest, FsCommandsWorkOnlyOnPickedPaths) {
  namespace fs = std::filesystem;
  shell_->add_plugin(make_fs_plugin());
  fs::path root = fs::temp_directory_path() / ("webshell-fsplugin-" + std::to_string(::getpid()));
  fs::create_directories(root / "picked");
  { std::ofstream(root / "picked" / "notes.txt") << "one\ntwo\n"; }
  { std::ofstream(root / "secret.txt") << "no"; }
  auto fs_call = [&](const char* cmd, Json args) {
    return shell_->call("main", true, {{"cmd", std::string("plugin:fs|") + cmd}, {"args", std::move(args)}});
  };
  std::string notes = (root / "picked" / "notes.txt").string();
  // The command itself is permitted, but its path is not yet in the scope. The same call succeeds
  // after allow_directory, so the scope is consulted at the time of each call.
  EXPECT_EQ(fs_call("read_text_file", {{"path", notes}}), err("forbidden path: " + notes));

  shell_->fs_scope().allow_directory((root / "picked").string());  // as the open dialog does
  EXPECT_EQ(fs_call("read_text_file", {{"path", notes}}), ok("one\ntwo\n"));
  EXPECT_EQ(fs_call("exists", {{"path", notes}}), ok(true));
  // One element per byte: two words of three letters and two newlines make 8.
  EXPECT_EQ(fs_call("read_file", {{"path", notes}})["value"].size(), 8u);
  // As text this path begins with the allowed directory, yet ".." leads to secret.txt beside it,
  // so comparing prefixes would not be enough. The error repeats the path as it was given.
  std::string escape = (root / "picked" / ".." / "secret.txt").string();
  EXPECT_EQ(fs_call("read_text_file", {{"path", escape}}), err("forbidden path: " + escape));
  EXPECT_EQ(fs_call("mkdir", {{"path", (root / "picked" / "a" / "b").string()}, {"options", {{"recursive", true}}}}),
            ok(nullptr));
  Json listing = fs_call("read_dir", {{"path", (root / "picked").string()}});
  ASSERT_TRUE(listing["ok"].get<bool>());
  // The two entries are notes.txt and the new directory "a"; "b" lies one level deeper and is not
  // listed.
  EXPECT_EQ(listing["value"].size(), 2u);

  // The returned id stands for a reader that keeps its position between calls. Each reply holds a
  // line without its newline and a flag for the end. The flag does not come with "two" but one
  // call later, together with a null line.
  Json rid = fs_call("read_text_file_lines", {{"path", notes}})["value"];
  EXPECT_EQ(fs_call("read_text_file_lines_next", {{"rid", rid}}), ok(Json::array({"one", false})));
  EXPECT_EQ(fs_call("read_text_file_lines_next", {{"rid", rid}}), ok(Json::array({"two", false})));
  EXPECT_EQ(fs_call("read_text_file_lines_next", {{"rid", rid}}), ok(Json::array({nullptr, true})));
  fs::remove_all(root);
}

TEST_F(ShellTest, OpenerHandsAllowedAddressesToTheDesktopOnly) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("webshell-opener-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A small script takes the place of the desktop's opener and appends its first argument to a
  // file, which shows exactly what would have been opened.
  fs::path recorder = dir / "open", record = dir / "opened.txt";
  { std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n"; }
  // A file written through a stream has no execute permission, and without it the script could not
  // be started.
  fs::permissions(recorder, fs::perms::owner_all);
  shell_->add_plugin(make_opener_plugin(OpenerOptions{recorder.string()}));
  auto open = [&](const std::string& url) {
    return shell_->call("main", true, {{"cmd", "plugin:opener|open_url"}, {"args", {{"url", url}}}});
  };
  EXPECT_EQ(open("https://example.com/x y"), ok(nullptr));
  EXPECT_EQ(open("file:///etc/passwd"), err("Not allowed to open url file:///etc/passwd"));
  EXPECT_EQ(open("mailto:a@example.com"), ok(nullptr));
  EXPECT_EQ(shell_->call("main", true, {{"cmd", "plugin:opener|reveal_item_in_dir"}, {"args", {{"path", "/etc/passwd"}}}}),
            err("Not allowed to open path /etc/passwd"));
  std::string lines;
  // The two openers run concurrently; wait for both lines (on a loaded machine too).
  for (int i = 0; i < 1200 && std::count(lines.begin(), lines.end(), '\n') < 2; ++i) {
    // The replies do not wait for the openers, hence the polling: 1200 rounds of 25 ms allow about
    // 30 seconds. Until the script has created the record, reading it gives empty text and the
    // loop goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(record);
    std::ostringstream ss;
    ss << in.rdbuf();
    lines = ss.str();
  }
  // The blank in the address survived, so the address was passed as a single argument and not
  // split into words.
  EXPECT_NE(lines.find("https://example.com/x y\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("mailto:a@example.com\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("file:"), std::string::npos) << lines;
  fs::remove_all(dir);
}

TEST(StartApp, ContextFailureExits101WithOneLine) {
  ::testing::internal::CaptureStderr();
  bool ran = false;
  // The first function builds the context and the second runs the program with it. If building
  // fails, the second is never called and the error text goes to stderr, which is why capturing
  // starts before this call.
  int code = start_app([]() -> crv::Result<AppContext> { return crv::fail("invalid version: x"); },
                       [&](const AppContext&) -> crv::Result<int> {
                         ran = true;
                         return 0;
                       });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_FALSE(ran);
  EXPECT_EQ(err, "the generated application context failed during creation: invalid version: x\n");
}

TEST(StartApp, ContextIsBuiltOnAnEightMiBStack) {
  std::size_t stack = 0;
  testing::OwnedTable assets({{"/index.html", "<!doctype html>"}, {"/a.js", ""}});
  // The lambda runs on the thread made for building, so pthread_self() names that thread and not
  // the test's. The result is returned only after the lambda has finished, so `stack` can be read
  // afterwards.
  auto ctx = build_context_on_own_thread([&]() -> crv::Result<AppContext> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context(assets.table());
  });
  ASSERT_TRUE(ctx);
  EXPECT_GE(stack, kContextStackBytes);
  // The runner's value becomes the exit code. It is 7 only if the version matches, so one number
  // checks both the context passed in and the code handed back.
  int code = start_app([&] { return build_app_context(assets.table()); },
                       [](const AppContext& c) -> crv::Result<int> { return c.config.version == "0.3.0" ? 7 : 0; });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace webshell
