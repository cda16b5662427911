/*
 * Starts child processes through posix_spawn with a fresh signal state and no inherited
 * descriptors beyond the standard three. spawn_detached returns at once and leaves the waiting to
 * a background thread. run_program feeds the child an empty input, gathers both output pipes until
 * they close and then collects the exit status. Both build on SpawnSetup for attributes and on
 * make_argv for the argument list.
 */
#include "spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace webshell::detail {

namespace {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The child would otherwise inherit blocked and ignored signals from this process. Without
    // these flags posix_spawn disregards the mask and the default set stored above.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The array borrows the characters of program and args, so both must stay unchanged until the
// spawn call returns. The closing null marks its end.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

crv::Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, devnull, 1);
  }
  // File actions run in the order added, so this comes after the dup2 calls, whose source
  // descriptor it closes. Standard error stays shared with the parent.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (devnull >= 0) ::close(devnull);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return crv::fail(program + ": " + std::strerror(rc));
  // Without a wait the finished child would remain as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

crv::Result<ProgramOutput> run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::optional<std::filesystem::path>& cwd) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return crv::fail(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return crv::fail(std::string("pipe: ") + std::strerror(errno));
  }
  SpawnSetup setup;
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull >= 0) posix_spawn_file_actions_adddup2(&setup.actions, devnull, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
  // The directory change happens before the program is loaded, so a relative program path is
  // looked up from cwd.
  if (cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, cwd->c_str());
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  std::string path = program.string();
  auto argv = make_argv(path, args);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (devnull >= 0) ::close(devnull);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return crv::fail(path + ": " + std::strerror(rc));
  }
  ProgramOutput result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
  int open_count = 2;
  char buf[8192];
  while (open_count > 0) {
    // Both pipes are watched together: reading one to its end first could hang while the child is
    // blocked on the other, full one. A grandchild that keeps a write end open also keeps this
    // loop going.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  // Waits after the draining, because a child stuck on a full pipe would not exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace webshell::detail
