/*
 * Starts a child process with its output on two pipes and waits for its exit without blocking the
 * event loop. spawn hands the caller a pid and two read ends; the caller then owns those
 * descriptors and passes the pid to wait_exit, which reaps it. Failures of system calls come back
 * as error results.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <optional>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/tied_child.hpp"
#include "text.hpp"

extern char** environ;

namespace corvaned::process {
namespace asio = boost::asio;

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

// pipe2 sets close-on-exec as it creates the pipe, so a process started by another thread at that
// moment cannot inherit an end.
crv::Result<Pipe> make_pipe() {
  int fds[2];
#ifdef __linux__
  if (::pipe2(fds, O_CLOEXEC) != 0) return crv::fail(text::os_error(errno));
#else
  if (::pipe(fds) != 0) return crv::fail(text::os_error(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return Pipe{fds[0], fds[1]};
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) out.emplace_back(*entry);
  return out;
}

crv::Result<Spawned> spawn(const SpawnSpec& spec) {
  auto out = make_pipe();
  if (!out) return tl::unexpected(out.error());
  auto err = make_pipe();
  if (!err) {
    ::close(out->read);
    ::close(out->write);
    return tl::unexpected(err.error());
  }
  auto close_all = [&] {
    for (int fd : {out->read, out->write, err->read, err->write}) ::close(fd);
  };

  // The backend must not outlive the daemon: it is tied to it.
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) {
    // Saved first, because the close calls may overwrite errno.
    int e = errno;
    close_all();
    return crv::fail(text::os_error(e));
  }
  crv::TiedChild child;
  child.program = spec.program;  // looked up on the daemon's own PATH
  child.args = spec.args;
  // A pointer to the caller's vector, which must outlive the spawn call below.
  child.env = &spec.env;
  child.cwd = spec.cwd.native();
  child.stdin_fd = null_in;
  child.stdout_fd = out->write;
  child.stderr_fd = err->write;
  auto pid = crv::spawn_tied_child(child);
  ::close(null_in);
  if (!pid) {
    close_all();
    return crv::fail(text::os_error(pid.error()));
  }
  ::close(out->write);
  ::close(err->write);
  // The parent's write ends are closed by now; were they still open, readers would never see end
  // of file after the child exits.
  return Spawned{*pid, out->read, err->read};
}

asio::awaitable<crv::Result<int>> wait_exit(asio::any_io_executor executor, pid_t pid) {
  // Gives nullopt while the child is still running. A finished child yields the raw status, so
  // exit code 3 arrives as 768 on Linux and needs WEXITSTATUS.
  auto reap = [pid]() -> std::optional<crv::Result<int>> {
    int status = 0;
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) return crv::Result<int>(status);
      if (r == 0) return std::nullopt;
      if (errno == EINTR) continue;
      return crv::Result<int>(crv::fail(text::os_error(errno)));
    }
  };
#ifdef __linux__
  // The descriptor becomes readable when the process exits. If the kernel refuses the call, the
  // polling loop below takes over.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    // Takes ownership of pidfd and closes it on every way out of this block.
    asio::posix::stream_descriptor descriptor(executor, pidfd);
    for (;;) {
      boost::system::error_code ec;
      co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                     asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return crv::fail(ec.message());
      if (auto done = reap()) co_return *done;
    }
  }
#endif
  // no process descriptor here: poll
  asio::steady_timer timer(executor);
  // Checks before sleeping, so a child that is already gone is reported without the 20 ms delay.
  for (;;) {
    if (auto done = reap()) co_return *done;
    timer.expires_after(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace corvaned::process
