#pragma once
// The daemon as a child process of the desktop program on a free loopback port.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "desktop/storage.hpp"

namespace crv::desktop::connection {

Result<std::uint16_t> pick_free_loopback_port();

struct LocalSpawnParams {
  std::filesystem::path daemon_executable;
  std::filesystem::path storage_root;
  std::filesystem::path store_file;
  std::filesystem::path log_file;
  EnvPairs env_pairs;
  std::optional<std::filesystem::path> ontology;
  std::optional<std::filesystem::path> backend;
  std::uint16_t port = 0;
  // The desktop program's environment, which the child inherits.
  std::map<std::string, std::string> base_env;
};

struct StopTiming {
  std::chrono::milliseconds grace{3000};
  std::chrono::milliseconds poll{50};
};

// A running child daemon. Move-only; destroying it stops the child: SIGTERM,
// polls until the grace period ends, then SIGKILL.
class LocalDaemon {
 public:
  LocalDaemon(std::filesystem::path log_file, pid_t pid, std::uint16_t port, StopTiming timing)
      : log_file_(std::move(log_file)), pid_(pid), port_(port), timing_(timing) {}
  LocalDaemon(LocalDaemon&& o) noexcept;
  LocalDaemon& operator=(LocalDaemon&& o) noexcept;
  LocalDaemon(const LocalDaemon&) = delete;
  LocalDaemon& operator=(const LocalDaemon&) = delete;
  ~LocalDaemon() { stop(); }

  std::string base_url() const;
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& log_file() const { return log_file_; }
  std::optional<pid_t> pid() const { return pid_ > 0 ? std::optional<pid_t>(pid_) : std::nullopt; }
  void stop();

 private:
  std::filesystem::path log_file_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  StopTiming timing_;
};

// The child's environment: the inherited one plus the daemon's settings and
// the environment-file pairs, as `spawn` gives it.
std::map<std::string, std::string> local_daemon_env(const LocalSpawnParams& p);

Result<LocalDaemon> spawn(const LocalSpawnParams& p, StopTiming timing = {});

}  // namespace crv::desktop::connection
