/*
 * Starts the daemon as a child process on this machine and owns it until it is stopped. A caller
 * takes a port from the kernel, puts it in the spawn parameters and gets back a handle that holds
 * the pid, the port and the stop timings. The child's environment is built in layers, and the
 * later ones win except on reserved names. The pid is the only ownership mark: -1 means there is
 * nothing to stop, and both moving and stopping set it.
 */
#include "desktop/connection/local_daemon.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "desktop/environment.hpp"
#include "desktop/process.hpp"

namespace crv::desktop::connection {

namespace fs = std::filesystem;

Result<std::uint16_t> pick_free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("reserve ephemeral port: " + os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // Binding to port 0 makes the kernel choose a free port, which getsockname reads back below. The
  // failure paths save errno first because close may overwrite it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    int e = errno;
    ::close(fd);
    return fail("reserve ephemeral port: " + os_error_text(e));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    ::close(fd);
    return fail("reserve ephemeral port: " + os_error_text(e));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

LocalDaemon::LocalDaemon(LocalDaemon&& o) noexcept
    : log_file_(std::move(o.log_file_)), pid_(o.pid_), port_(o.port_), timing_(o.timing_) {
  // Only one object may signal and reap a child, so the source gives up its pid.
  o.pid_ = -1;
}

LocalDaemon& LocalDaemon::operator=(LocalDaemon&& o) noexcept {
  if (this != &o) {
    // The child held so far is stopped before its pid is overwritten, or it would run on without
    // an owner. This can block for the grace period.
    stop();
    log_file_ = std::move(o.log_file_);
    pid_ = o.pid_;
    port_ = o.port_;
    timing_ = o.timing_;
    o.pid_ = -1;
  }
  return *this;
}

std::string LocalDaemon::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LocalDaemon::stop() {
  // Clearing the pid first makes a second call return at once. The guard matters because kill with
  // 0 or -1 addresses whole groups of processes, not one child.
  pid_t pid = pid_;
  pid_ = -1;
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + timing_.grace;
  for (;;) {
    int status;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return;  // exited: no SIGKILL
    // waitpid gives 0 while the child still runs, so the loop sleeps and asks again; an error
    // other than EINTR ends the polling early.
    if (w < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(timing_.poll);
  }
  ::kill(pid, SIGKILL);
  int status;
  // The blocking wait reaps the killed child so that no zombie stays behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::map<std::string, std::string> local_daemon_env(const LocalSpawnParams& p) {
  std::map<std::string, std::string> env = p.base_env;
  env["STORAGE_DIR"] = p.storage_root.native();
  env["ZENTHA_PATH"] = p.store_file.native();
  env["CORVANED_BIND"] = "127.0.0.1";
  env["CORVANED_PORT"] = std::to_string(p.port);
  if (p.ontology) env["ONTOLOGY_PATH"] = p.ontology->native();
  std::error_code ec;
  if (p.backend && fs::is_regular_file(*p.backend, ec)) {
    env["CORVANE_PYTHON"] = p.backend->native();
    env["CORVANE_BACKEND_FROZEN"] = "1";
    env["CORVANE_BACKEND_DIR"] = p.storage_root.native();
  }
  static const char* kReserved[] = {"ZENTHA_PATH",   "STORAGE_DIR",         "CORVANED_BIND",
                                    "CORVANED_PORT", "CORVANE_BACKEND_DIR", "CORVANE_BACKEND_FROZEN"};
  for (const auto& [k, v] : p.env_pairs) {
    bool reserved = false;
    for (const char* r : kReserved)
      if (k == r) reserved = true;
    // A pair can override the base environment and even ONTOLOGY_PATH, but not a reserved name. A
    // key containing '=' is dropped because the first '=' ends the name: key "A=B" with value "c"
    // would be read as A set to "B=c".
    if (reserved || k.find('=') != std::string::npos) continue;
    env[k] = v;
  }
  return env;
}

Result<LocalDaemon> spawn(const LocalSpawnParams& p, StopTiming timing) {
  std::error_code ec;
  if (!fs::is_regular_file(p.daemon_executable, ec)) {
    return fail("corvaned binary not found at " + p.daemon_executable.native() +
                ". Rebuild the app with scripts/bundle_corvaned.sh");
  }
  int log = ::open(p.log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (log < 0) return fail("open corvaned.log: " + os_error_text(errno));
  // The copy shares the file offset and append mode with the first descriptor, so both output
  // streams add to the end of one log. The minimum of 3 keeps it clear of the standard
  // descriptors.
  int log2 = ::fcntl(log, F_DUPFD_CLOEXEC, 3);
  if (log2 < 0) {
    int e = errno;
    ::close(log);
    return fail("clone log handle: " + os_error_text(e));
  }
  SpawnSpec spec;
  spec.program = p.daemon_executable.native();
  spec.envp = make_envp(local_daemon_env(p));
  spec.stdout_fd = log;
  spec.stderr_fd = log2;
  // A desktop program that is killed or crashes takes its daemon with it.
  spec.tied = true;
  auto pid = spawn_process(spec);
  ::close(log);
  ::close(log2);
  if (!pid) return fail("spawn corvaned: " + pid.error().full());
  return LocalDaemon(p.log_file, *pid, p.port, timing);
}

}  // namespace crv::desktop::connection
