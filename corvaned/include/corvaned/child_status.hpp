#pragma once
// The backend child's shared lifecycle record. Cheap to copy (shared), guarded
// by one read-write lock held only for one update or one copy.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace corvaned {

enum class ChildState { NotSpawned, Starting, Ready, Crashed, Exited, Stopping };

const char* to_text(ChildState state);

namespace child_status {
struct Inner;

inline constexpr std::size_t kStderrTailLines = 300;

// Milliseconds since the Unix epoch, truncated; 0 for a time before the epoch.
std::uint64_t epoch_ms(std::chrono::system_clock::time_point when);
std::uint64_t now_ms();
}

class ChildStatusHandle {
 public:
  ChildStatusHandle(std::uint16_t backend_port, std::string public_url, std::string python_command,
                    std::string backend_dir, bool frozen_backend);

  void record_spawn(std::uint32_t pid);
  void record_ready();
  // `wait_status` is the raw status from waitpid.
  void record_exit(int wait_status);
  void record_stopping();
  void record_gave_up();
  void push_stderr_line(std::string line);
  void push_stderr(std::string line) { push_stderr_line(std::move(line)); }

  ChildState state() const;
  // True while the child is unspawned or has not yet answered its readiness
  // route, and less than `timeout` has passed since the spawn (before it,
  // since this record was made): a backend's normal start.
  bool starting_within(std::chrono::seconds timeout) const;
  // The 17-key snapshot, keys in output order.
  nlohmann::ordered_json snapshot() const;

 private:
  std::shared_ptr<child_status::Inner> inner_;
};

}  // namespace corvaned
