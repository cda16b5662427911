// Capture permission in a real window without automation (a view driven by
// WebDriver has its capture requests answered by the automation session, not
// by the shell). A page of another origin opens first, asks for the
// microphone, and hands its outcome to the app page by navigating to it; the
// app page then asks for audio, video and both, and reports everything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "media_page_assets.hpp"
#include "webshell/gtk_app.hpp"
#include "webshell/plugins.hpp"
#include "webshell/startup.hpp"

namespace webshell {
namespace {

// Serves one HTML page, whatever is asked, on a free loopback port.
class PageServer {
 public:
  explicit PageServer(std::string html) : html_(std::move(html)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buf[4096];
        (void)!::recv(c, buf, sizeof buf, 0);
        std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
        (void)!::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~PageServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/foreign.html"; }

 private:
  std::string html_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(MediaWindow, MicrophoneOnlyForTheAppPageAndNeverVideo) {
  PageServer foreign(R"(<!doctype html><title>elsewhere</title><script>
    navigator.mediaDevices.getUserMedia({ audio: true }).then(
      (s) => { s.getTracks().forEach((t) => t.stop()); location.href = 'corvane://localhost/?foreign=granted'; },
      (e) => { location.href = 'corvane://localhost/?foreign=' + encodeURIComponent(e.name); });
  </script>)");
  auto context = build_context_on_own_thread([] { return build_app_context(media_page_assets()); });
  ASSERT_TRUE(context) << context.error().full();

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Json> report;
  ShellHandle shell_handle;

  RunOptions options;
  options.mock_capture_devices = true;
  options.start_url = foreign.url();
  options.plugins = default_plugins();
  options.setup = [&](Shell& shell) -> crv::Status {
    shell_handle = shell.handle();
    return {};
  };
  options.dispatcher = [&](std::string_view cmd, const Json& args) -> DispatchOutcome {
    if (cmd != "media_report") return DispatchOutcome::not_handled();
    {
      std::lock_guard lock(mutex);
      report = args.value("report", Json());
    }
    changed.notify_all();
    shell_handle.run([](Shell& shell) { shell.close_window("main"); });
    return DispatchOutcome::answer(nullptr);
  };

  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(90), [&] { return report.has_value() || finished.load(); });
    if (!report) shell_handle.run([](Shell& shell) { shell.exit(3); });
  });
  auto code = run_app(*context, std::move(options));
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  changed.notify_all();
  watchdog.join();

  ASSERT_TRUE(code) << code.error().full();
  EXPECT_EQ(*code, 0) << "the watchdog ended the run";
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["foreign"], "NotAllowedError");
  EXPECT_EQ((*report)["audio"], (Json{{"audio", 1}, {"video", 0}}));
  EXPECT_EQ((*report)["video"], (Json{{"error", "NotAllowedError"}}));
  EXPECT_EQ((*report)["both"], (Json{{"error", "NotAllowedError"}}));
}

}  // namespace
}  // namespace webshell
