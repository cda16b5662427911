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

#include <chrono>
#include <cstdlib>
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

class StandinBackend {
 public:
  StandinBackend() {
    port_ = free_port();
    // its own storage, so that what the backend writes lands outside the source tree
    char dir[] = "/tmp/crv-standin-XXXXXX";
    if (::mkdtemp(dir)) storage_ = dir;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("PORT=", 0) == 0 || v.rfind("CORVANE_BACKEND_PORT=", 0) == 0 || v.rfind("BIND_ADDRESS=", 0) == 0 ||
          v.rfind("STORAGE_DIR=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("PORT=" + std::to_string(port_));
    env.push_back("BIND_ADDRESS=127.0.0.1");
    if (!storage_.empty()) env.push_back("STORAGE_DIR=" + storage_);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string py = CRV_PYTHON3, dash_m = "-m", mod = "backend.main";
    char* argv[] = {py.data(), dash_m.data(), mod.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, CRV_SOURCE_DIR "/crv");
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn(&pid_, py.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && !can_connect(port_))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  std::string storage_;
};

}  // namespace crv::swarm::testing
