#pragma once
// Long-lived children that must not outlive this process: the daemon's backend
// and the desktop program's local daemon. On Linux the child asks the kernel
// for SIGTERM when its parent goes away, so a parent killed outright (kill -9,
// a crash) leaves nothing running under PID 1 that still holds its port.
//
// That request is tied to the thread that forked, not to the process: it fires
// when that thread ends. So every such child is forked from one thread of its
// own that lives as long as the process, never from a task thread that may
// finish first. posix_spawn cannot make the request, hence vfork + exec, with
// only async-signal-safe calls between the two. vfork, as posix_spawn itself
// does: the child borrows the parent's memory until its exec instead of
// copying (and then tearing down) the whole address space of a large parent.
//
// In the child: the three standard streams as given, every other descriptor
// closed, the working directory as given, all signal dispositions at their
// defaults and an empty signal mask.
#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

extern char** environ;

namespace crv {

struct TiedChild {
  std::string program;             // a path, or a bare name looked up on this process's PATH
  std::vector<std::string> args;   // without argv[0]
  const std::vector<std::string>* env = nullptr;  // "NAME=value"; none: this process's environment
  std::string cwd;                 // empty: this process's
  int stdin_fd = -1;               // -1: inherited
  int stdout_fd = -1;
  int stderr_fd = -1;
};

namespace tied_child_detail {

// The thread all tied children are forked from. It is never joined and never
// ends before the process does; it keeps every signal blocked, so none is
// handled in a child between fork and exec.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();  // left alive: its thread outlives static destruction
    return *spawner;
  }

  template <class F>
  auto run(F job) -> decltype(job()) {
    auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
    auto result = task->get_future();
    {
      std::lock_guard lock(mu_);
      jobs_.emplace_back([task] { (*task)(); });
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      // its own name, not the one of the task that happened to start it first
      ::pthread_setname_np(::pthread_self(), "crv-spawner");
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

// Closes the descriptors first..last; last may be ~0u (all from first on).
inline void close_fds(unsigned first, unsigned last) {
  if (first > last) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first, last, 0u) == 0) return;
#endif
  struct rlimit limit {};
  unsigned top = 1u << 20;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < top)
    top = static_cast<unsigned>(limit.rlim_cur);
  for (unsigned fd = first; fd <= last && fd < top; ++fd) ::close(static_cast<int>(fd));
}

// Tells the parent which error stopped the child before its program ran.
[[noreturn]] inline void report_and_exit(int report_fd, int err) {
  while (::write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Only async-signal-safe calls from here to the exec: the child of a
// multi-threaded process must not take a lock another thread may have held.
// It shares the parent's memory (vfork): it writes nothing but its own stack
// and never returns.
struct ChildPlan {
  pid_t parent;
  int stdio[3];
  const char* cwd;
  const std::vector<const char*>* candidates;
  char* const* argv;
  char* const* envp;
  int report_fd;
};

[[noreturn]] inline void in_child(const ChildPlan& plan) {
  const pid_t parent = plan.parent;
  const int(&stdio)[3] = plan.stdio;
  const char* cwd = plan.cwd;
  char* const* argv = plan.argv;
  char* const* envp = plan.envp;
  const int report_fd = plan.report_fd;
  auto give_up = [report_fd](int err) { report_and_exit(report_fd, err); };
#ifdef __linux__
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) give_up(errno);
  // The parent may have died before the request was made: nobody would ask.
  if (::getppid() != parent) ::_exit(1);
#else
  (void)parent;
#endif
  int fds[3] = {stdio[0], stdio[1], stdio[2]};
  // A source that is itself a standard stream must not be overwritten first.
  for (int& fd : fds) {
    if (fd >= 0 && fd < 3) {
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (moved < 0) give_up(errno);
      fd = moved;
    }
  }
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0 && ::dup2(fds[target], target) < 0) give_up(errno);
  }
  if (cwd && ::chdir(cwd) != 0) give_up(errno);
  // Every descriptor beyond the standard streams closes, close-on-exec or
  // not; the report pipe closes at the exec.
  close_fds(3, static_cast<unsigned>(report_fd) - 1);
  close_fds(static_cast<unsigned>(report_fd) + 1, ~0u);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // As execvp: a candidate that is missing or not permitted does not end the search.
  int err = ENOENT;
  bool denied = false;
  for (const char* candidate : *plan.candidates) {
    ::execve(candidate, argv, envp);
    err = errno;
    if (err == EACCES) denied = true;
    else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) break;
  }
  report_and_exit(report_fd, denied && (err == ENOENT || err == ENOTDIR) ? EACCES : err);
}

// Nothing of the caller's frame is live across the vfork.
[[gnu::noinline]] inline pid_t start_child(const ChildPlan* plan) {
  pid_t pid = ::vfork();
  if (pid == 0) in_child(*plan);
  return pid;
}

inline tl::expected<pid_t, int> fork_exec(const TiedChild& spec) {
  // Everything the child needs is made here, before the fork.
  std::vector<std::string> paths;
  if (spec.program.find('/') != std::string::npos) {
    paths.push_back(spec.program);
  } else if (!spec.program.empty()) {
    const char* search = std::getenv("PATH");
    std::string list = search ? search : "/bin:/usr/bin";
    for (std::size_t at = 0;;) {
      std::size_t end = list.find(':', at);
      std::string dir = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
      paths.push_back((dir.empty() ? std::string(".") : dir) + "/" + spec.program);
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  std::vector<const char*> candidates;
  for (const auto& p : paths) candidates.push_back(p.c_str());
  std::vector<char*> argv{const_cast<char*>(spec.program.c_str())};
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spec.env) {
    for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  int report[2];
#ifdef __linux__
  if (::pipe2(report, O_CLOEXEC) != 0) return tl::unexpected(errno);
#else
  if (::pipe(report) != 0) return tl::unexpected(errno);
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
#endif
  // The child's standard streams must not land on the report pipe (a parent
  // started with one of them closed gets low numbers back).
  if (report[1] < 3) {
    int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
    int err = errno;
    ::close(report[1]);
    if (moved < 0) {
      ::close(report[0]);
      return tl::unexpected(err);
    }
    report[1] = moved;
  }
  const ChildPlan plan{::getpid(), {spec.stdin_fd, spec.stdout_fd, spec.stderr_fd},
                       spec.cwd.empty() ? nullptr : spec.cwd.c_str(), &candidates, argv.data(),
                       spec.env ? envp.data() : environ, report[1]};
  pid_t pid = start_child(&plan);
  if (pid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return tl::unexpected(err);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got <= 0) return pid;  // the report pipe closed at the exec
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return tl::unexpected(got == sizeof err ? err : EIO);
}

}  // namespace tied_child_detail

// The child's pid, or the error number of the step that failed (the exec's
// included). Blocks until the child has started its program.
inline tl::expected<pid_t, int> spawn_tied_child(const TiedChild& spec) {
  return tied_child_detail::Spawner::instance().run([&spec] { return tied_child_detail::fork_exec(spec); });
}

}  // namespace crv
