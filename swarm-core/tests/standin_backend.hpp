#pragma once
// The stand-in agent backend (crv/backend) as a real child process on a free
// loopback port, for tests of the HTTP agent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace crv::swarm::testing {

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool can_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The folder the environment names for temporary files: TMPDIR, else /tmp.
inline std::string temp_root() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Never throws: it is made in SetUpTestSuite, and the tests check error().
class StandinBackend {
 public:
  StandinBackend() {
    // its storage in a folder of its own: without one the backend would write
    // beside its code, into the source tree, so it is not started at all
    std::string storage = temp_root() + "/crv-standin-XXXXXX";
    if (!::mkdtemp(storage.data())) {
      error_ = "cannot make the stand-in backend's storage folder under " + temp_root() + ": " + std::strerror(errno);
      return;
    }
    storage_ = storage;
    port_ = free_port();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("PORT=", 0) == 0 || v.rfind("CORVANE_BACKEND_PORT=", 0) == 0 || v.rfind("BIND_ADDRESS=", 0) == 0 ||
          v.rfind("STORAGE_DIR=", 0) == 0 || v.rfind("ONTOLOGY_PATH=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("PORT=" + std::to_string(port_));
    env.push_back("BIND_ADDRESS=127.0.0.1");
    env.push_back("STORAGE_DIR=" + storage_);
    // by path: by default the backend reads it beside its storage folder, here
    // a shared path in the temporary folder that anyone may write
    env.push_back("ONTOLOGY_PATH=" CRV_SOURCE_DIR "/crv/ontology/base_ontology.json");
    env.push_back("PYTHONDONTWRITEBYTECODE=1");
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string py = CRV_PYTHON3, dash_m = "-m", mod = "backend.main";
    char* argv[] = {py.data(), dash_m.data(), mod.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, CRV_SOURCE_DIR "/crv");
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, py.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) {
      pid_ = -1;
      error_ = "cannot start the stand-in backend (" + py + "): " + std::strerror(spawned);
      return;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!can_connect(port_)) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "the stand-in backend ended before it listened (wait status " + std::to_string(st) + ")";
        return;
      }
      if (std::chrono::steady_clock::now() >= end) {
        error_ = "the stand-in backend did not listen on port " + std::to_string(port_) + " within 60 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~StandinBackend() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    std::error_code ec;
    if (!storage_.empty()) std::filesystem::remove_all(storage_, ec);
  }
  StandinBackend(const StandinBackend&) = delete;
  StandinBackend& operator=(const StandinBackend&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }
  /** Why the backend is not running, or "" when it is. */
  const std::string& error() const { return error_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  std::string storage_;
  std::string error_;
};

}  // namespace crv::swarm::testing
