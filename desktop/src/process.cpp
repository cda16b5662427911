/*
 * Starts child processes and, in run_program, feeds one its input while collecting its output
 * under a time limit. Both run_program and start_detached build a SpawnSpec and go through
 * spawn_process, which sets up descriptors, signals, arguments and environment. Whoever receives a
 * pid must wait for it: run_program does so before returning, start_detached in a background
 * thread.
 */
#include "desktop/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/tied_child.hpp"

extern char** environ;

namespace crv::desktop {

namespace {

// Pairs init with destroy on every return path. Copying is disabled because two copies would
// destroy the same actions twice.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// Marks the descriptor as -1, so a repeated close does nothing and the loops can tell that it is
// finished.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Returns the pid once the child is started. A negative descriptor in the spec means that the
// child inherits that stream, and the caller still has to close its own descriptors. Without envp
// the child gets this process's environment.
Result<pid_t> spawn_process(const SpawnSpec& spec) {
  if (spec.tied) {
    TiedChild child;
    child.program = spec.program;
    child.args = spec.args;
    if (spec.envp) child.env = &*spec.envp;
    child.stdin_fd = spec.stdin_fd;
    child.stdout_fd = spec.stdout_fd;
    child.stderr_fd = spec.stderr_fd;
    auto pid = spawn_tied_child(child);
    if (!pid) return fail(os_error_text(pid.error()));
    return *pid;
  }
  FileActions fa;
  // File actions run in the order they are added, so the three copies are in place before
  // everything from descriptor 3 up is closed.
  if (spec.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa.fa, spec.stdin_fd, 0);
  if (spec.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa.fa, spec.stdout_fd, 1);
  if (spec.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&fa.fa, spec.stderr_fd, 2);
  // Nothing of ours may leak into a long-lived child.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);

  SpawnAttr sa;
  // A child inherits blocked and ignored signals, so it is given an empty mask and default
  // handling. SIGKILL and SIGSTOP are left out because their handling cannot be changed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // These pointers borrow the strings in spec, which live until the spawn call returns. The
  // const_cast only satisfies the signature.
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** env = environ;
  if (spec.envp) {
    for (const auto& e : *spec.envp) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  int rc;
  // A name with a slash is used as a path; a bare name is searched for in PATH.
  if (spec.program.find('/') != std::string::npos) {
    rc = posix_spawn(&pid, spec.program.c_str(), &fa.fa, &sa.attr, argv.data(), env);
  } else {
    rc = posix_spawnp(&pid, spec.program.c_str(), &fa.fa, &sa.attr, argv.data(), env);
  }
  // posix_spawn returns the error number and does not report it through errno.
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

// Failing to start is an error, but a non-zero exit or a timeout is an outcome. After a timeout,
// the outcome keeps the output read so far.
Result<ProgramOutcome> run_program(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& input, std::chrono::milliseconds limit,
                                   const std::optional<std::vector<std::string>>& envp) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // close may overwrite errno, so it is saved first.
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return fail(os_error_text(e));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return fail(os_error_text(e));
  }
  SpawnSpec spec{program, args, envp, in[0], out[1], err[1]};
  auto pid = spawn_process(spec);
  // The parent must drop the child's ends, or its own copies of the write ends would keep the
  // output pipes from ever reaching end of file.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (!pid) {
    close_fd(in[1]);
    close_fd(out[0]);
    close_fd(err[0]);
    return tl::unexpected(pid.error());
  }

  ProgramOutcome outcome;
  std::size_t written = 0;
  // With no input, closing at once gives the child end of file. Otherwise the pipe is made
  // non-blocking, so a child that fills its output before reading its input cannot stall both
  // sides.
  if (input.empty()) close_fd(in[1]);
  else ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  // Reads until the pipe is empty for now (EAGAIN), which keeps it open, or until end of file or
  // an error, which closes it.
  auto drain_all = [&](int& fd, std::string& into) {
    while (fd >= 0) {
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        if (got == 0 || errno != EAGAIN) close_fd(fd);
        break;
      }
    }
  };
  int status = 0;
  bool reaped = false;
  for (;;) {
    // A child may leave a descendant holding the pipes, so its end, not the
    // pipes' end, finishes the run.
    pid_t w = ::waitpid(*pid, &status, WNOHANG);
    if (w == *pid || (w < 0 && errno != EINTR)) {
      reaped = w == *pid;
      // Output written just before the exit may still be in the pipes.
      drain_all(out[0], outcome.out);
      drain_all(err[0], outcome.err);
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      outcome.timed_out = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
    if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    // poll does not report the child's exit, so the 20 ms limit brings the loop back to waitpid.
    // With all pipes closed it is simply a short sleep.
    int rc = ::poll(fds, n, 20);
    if (rc < 0 && errno != EINTR) break;
    drain_all(out[0], outcome.out);
    drain_all(err[0], outcome.err);
    if (in[1] >= 0) {
      ssize_t put = ::write(in[1], input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // Closing after the last byte is what tells the child that its input has ended.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) close_fd(in[1]);
    }
  }
  close_fd(in[1]);
  close_fd(out[0]);
  close_fd(err[0]);
  if (!reaped) {
    if (outcome.timed_out) ::kill(*pid, SIGKILL);
    // Even a killed child has to be waited for, or it would remain as a zombie.
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A child ended by a signal has no exit code, so the field is left untouched.
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

// Output and error streams are inherited from this process. Success means only that the program
// started; its exit status is discarded.
Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  // A program left running on its own must not hold on to our input.
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  SpawnSpec spec{program, args, std::nullopt, null_in, -1, -1};
  auto pid = spawn_process(spec);
  if (null_in >= 0) ::close(null_in);
  if (!pid) return tl::unexpected(pid.error());
  // This thread exists to reap the child when it ends, however long that takes.
  std::thread([p = *pid] {
    int status;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace crv::desktop
