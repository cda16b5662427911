/*
 * Keeps one record of the backend process: its state, timestamps, last exit, crash count and
 * latest stderr lines. The handle's methods work on a shared Inner; those that change it take its
 * lock exclusively, while the readers share it. For one child the expected order is
 * record_spawn(), record_ready(), record_exit(), and the next spawn starts the cycle again.
 * snapshot() turns the record into JSON.
 */
#include "corvaned/child_status.hpp"

#include <deque>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace corvaned {

// The switch has no default, so compilers can warn when a new state lacks a name; the final return
// covers values outside the enum.
const char* to_text(ChildState state) {
  switch (state) {
    case ChildState::NotSpawned: return "not_spawned";
    case ChildState::Starting: return "starting";
    case ChildState::Ready: return "ready";
    case ChildState::Crashed: return "crashed";
    case ChildState::Exited: return "exited";
    case ChildState::Stopping: return "stopping";
  }
  return "not_spawned";
}

namespace child_status {

// Times before 1970 become 0, since a negative count would turn into a huge number when cast to
// unsigned. Fractions of a millisecond are cut off.
std::uint64_t epoch_ms(std::chrono::system_clock::time_point when) {
  auto since = when.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_ms() { return epoch_ms(std::chrono::system_clock::now()); }

// A fixed-capacity ring of the child's last standard-error lines.
class Ring {
 public:
  // All slots are created up front and the vector keeps this size; size_ counts the slots in use.
  Ring() : lines_(kStderrTailLines) {}
  void push(std::string line) {
    // Writes behind the newest line. With three slots, all full and start_ at 0, the index is (0 +
    // 3) % 3 = 0: the oldest line is overwritten and start_ moves to 1.
    lines_[(start_ + size_) % lines_.size()] = std::move(line);
    if (size_ < lines_.size()) {
      ++size_;
    } else {
      start_ = (start_ + 1) % lines_.size();
    }
  }
  // Returns the lines oldest first; with three full slots and start_ at 1 it reads slots 1, 2, 0.
  std::vector<std::string> copy() const {
    std::vector<std::string> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) out.push_back(lines_[(start_ + i) % lines_.size()]);
    return out;
  }

 private:
  std::vector<std::string> lines_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

struct Inner {
  // Guards every field below, the ring included, which has no lock of its own.
  mutable std::shared_mutex lock;
  ChildState state = ChildState::NotSpawned;
  std::optional<std::uint32_t> pid;
  std::uint16_t backend_port = 0;
  std::string public_url;
  std::string python_command;
  std::string backend_dir;
  bool frozen_backend = false;
  std::uint64_t state_changed_at_ms = 0;
  std::optional<std::uint64_t> last_spawn_at_ms;
  std::optional<std::uint64_t> last_ready_at_ms;
  std::optional<std::uint64_t> last_exit_at_ms;
  // After an exit at most one of code and signal is set; record_exit() clears the other.
  std::optional<std::int32_t> last_exit_code;
  std::optional<std::int32_t> last_exit_signal;
  std::optional<std::string> last_exit_summary;
  std::uint32_t total_crashes = 0;
  // No method here clears it again.
  bool gave_up = false;
  Ring stderr_tail;
};

}  // namespace child_status

ChildStatusHandle::ChildStatusHandle(std::uint16_t backend_port, std::string public_url, std::string python_command,
                                     std::string backend_dir, bool frozen_backend)
    : inner_(std::make_shared<child_status::Inner>()) {
  inner_->backend_port = backend_port;
  inner_->public_url = std::move(public_url);
  inner_->python_command = std::move(python_command);
  inner_->backend_dir = std::move(backend_dir);
  inner_->frozen_backend = frozen_backend;
  // Gives NotSpawned a start time, from which starting_within() measures until the first spawn.
  inner_->state_changed_at_ms = child_status::now_ms();
}

// The fields about the last exit are kept, so a snapshot can still show why the previous child
// ended while the new one starts. The ready time is cleared because it belonged to that previous
// child.
void ChildStatusHandle::record_spawn(std::uint32_t pid) {
  std::unique_lock lock(inner_->lock);
  auto now = child_status::now_ms();
  inner_->state = ChildState::Starting;
  inner_->pid = pid;
  inner_->state_changed_at_ms = now;
  inner_->last_spawn_at_ms = now;
  inner_->last_ready_at_ms.reset();
}

void ChildStatusHandle::record_ready() {
  std::unique_lock lock(inner_->lock);
  // A late report must not turn a crashed, exited or stopping child back to Ready; the ready time
  // below is updated in any case.
  if (inner_->state == ChildState::Starting) {
    inner_->state = ChildState::Ready;
    inner_->state_changed_at_ms = child_status::now_ms();
  }
  inner_->last_ready_at_ms = child_status::now_ms();
}

// Takes the raw wait status, not an exit code, and splits it into either a code or a signal.
void ChildStatusHandle::record_exit(int wait_status) {
  std::unique_lock lock(inner_->lock);
  auto now = child_status::now_ms();
  auto& s = *inner_;
  s.last_exit_at_ms = now;
  s.pid.reset();
  // The low seven bits hold the signal, 0 meaning a normal exit with the code in the next byte.
  // Status 256 gives code 1, and 15 gives signal 15. Bit 0x80 marks a core dump and is masked off,
  // so 139 gives signal 11.
  int t = wait_status & 0x7F;
  if (t == 0) {
    int code = (wait_status >> 8) & 0xFF;
    s.last_exit_code = code;
    s.last_exit_signal.reset();
    s.last_exit_summary = "exit code " + std::to_string(code);
  } else if (t == 0x7F) {
    s.last_exit_code.reset();
    s.last_exit_signal.reset();
    s.last_exit_summary = "unknown";
  } else {
    s.last_exit_code.reset();
    s.last_exit_signal = t;
    std::string summary = "signal " + std::to_string(t);
    switch (t) {
      case 1: summary += " (SIGHUP)"; break;
      case 2: summary += " (SIGINT)"; break;
      case 9: summary += " (SIGKILL)"; break;
      case 15: summary += " (SIGTERM)"; break;
      default: break;
    }
    s.last_exit_summary = std::move(summary);
  }
  // Any nonzero status counts as a crash, whether it came from an exit code or a signal. The
  // counter stops at its maximum instead of wrapping to 0.
  if (wait_status != 0) {
    if (s.total_crashes != std::numeric_limits<std::uint32_t>::max()) ++s.total_crashes;
    s.state = ChildState::Crashed;
  } else {
    s.state = ChildState::Exited;
  }
  s.state_changed_at_ms = now;
}

void ChildStatusHandle::record_stopping() {
  std::unique_lock lock(inner_->lock);
  inner_->state = ChildState::Stopping;
  inner_->state_changed_at_ms = child_status::now_ms();
}

// Sets the flag beside the state, which stays as record_exit() left it.
void ChildStatusHandle::record_gave_up() {
  std::unique_lock lock(inner_->lock);
  inner_->gave_up = true;
  inner_->state_changed_at_ms = child_status::now_ms();
}

void ChildStatusHandle::push_stderr_line(std::string line) {
  std::unique_lock lock(inner_->lock);
  inner_->stderr_tail.push(std::move(line));
}

// True while the child is not yet ready but still has time. With the state changed at 10000 ms and
// a timeout of 5 s, it holds up to 14999 and is false from 15000. States other than NotSpawned and
// Starting give false at once.
bool ChildStatusHandle::starting_within(std::chrono::seconds timeout) const {
  std::shared_lock lock(inner_->lock);
  if (inner_->state != ChildState::NotSpawned && inner_->state != ChildState::Starting) return false;
  const auto limit = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  return child_status::now_ms() < inner_->state_changed_at_ms + limit;
}

ChildState ChildStatusHandle::state() const {
  std::shared_lock lock(inner_->lock);
  return inner_->state;
}

nlohmann::ordered_json ChildStatusHandle::snapshot() const {
  // copy under the shared lock, build the JSON after releasing it
  ChildState state;
  std::optional<std::uint32_t> pid;
  std::uint16_t backend_port;
  std::string public_url, python_command, backend_dir;
  bool frozen_backend, gave_up;
  std::uint64_t state_changed_at_ms;
  std::optional<std::uint64_t> last_spawn_at_ms, last_ready_at_ms, last_exit_at_ms;
  std::optional<std::int32_t> last_exit_code, last_exit_signal;
  std::optional<std::string> last_exit_summary;
  std::uint32_t total_crashes;
  std::vector<std::string> tail;
  {
    // One lock covers all the copies, so the fields belong to the same moment; writers wait only
    // for the copying, not for the JSON.
    std::shared_lock lock(inner_->lock);
    const auto& s = *inner_;
    state = s.state;
    pid = s.pid;
    backend_port = s.backend_port;
    public_url = s.public_url;
    python_command = s.python_command;
    backend_dir = s.backend_dir;
    frozen_backend = s.frozen_backend;
    state_changed_at_ms = s.state_changed_at_ms;
    last_spawn_at_ms = s.last_spawn_at_ms;
    last_ready_at_ms = s.last_ready_at_ms;
    last_exit_at_ms = s.last_exit_at_ms;
    last_exit_code = s.last_exit_code;
    last_exit_signal = s.last_exit_signal;
    last_exit_summary = s.last_exit_summary;
    total_crashes = s.total_crashes;
    gave_up = s.gave_up;
    tail = s.stderr_tail.copy();
  }
  // An unset value becomes null, so every key is present in each snapshot.
  auto opt = [](const auto& value) -> nlohmann::ordered_json {
    if (value) return *value;
    return nullptr;
  };
  // The ordered type keeps keys in insertion order, so the order of these assignments is the order
  // in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = to_text(state);
  out["pid"] = opt(pid);
  out["backend_port"] = backend_port;
  out["public_url"] = public_url;
  out["python_command"] = python_command;
  out["backend_dir"] = backend_dir;
  out["frozen_backend"] = frozen_backend;
  out["state_changed_at_ms"] = state_changed_at_ms;
  out["last_spawn_at_ms"] = opt(last_spawn_at_ms);
  out["last_ready_at_ms"] = opt(last_ready_at_ms);
  out["last_exit_at_ms"] = opt(last_exit_at_ms);
  out["last_exit_code"] = opt(last_exit_code);
  out["last_exit_signal"] = opt(last_exit_signal);
  out["last_exit_summary"] = opt(last_exit_summary);
  out["total_crashes"] = total_crashes;
  out["gave_up"] = gave_up;
  out["stderr_tail"] = std::move(tail);
  return out;
}

}  // namespace corvaned
