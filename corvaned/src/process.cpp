#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

#include "text.hpp"

extern char** environ;

namespace corvaned::process {
namespace asio = boost::asio;

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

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

// Owns the spawn attributes and file actions for one call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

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

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write, 2);
  posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd.c_str());
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  posix_spawn_file_actions_addinherit_np(&setup.actions, 0);
  posix_spawn_file_actions_addinherit_np(&setup.actions, 1);
  posix_spawn_file_actions_addinherit_np(&setup.actions, 2);
#else
  // every descriptor beyond the standard streams closes, close-on-exec or not
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : spec.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp looks the program up on the daemon's own PATH
  int rc = ::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) {
    close_all();
    return crv::fail(text::os_error(rc));
  }
  ::close(out->write);
  ::close(err->write);
  return Spawned{pid, out->read, err->read};
}

asio::awaitable<crv::Result<int>> wait_exit(asio::any_io_executor executor, pid_t pid) {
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
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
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
  for (;;) {
    if (auto done = reap()) co_return *done;
    timer.expires_after(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace corvaned::process
