/*
 * Works out how many CPUs the process may really use. It starts from the scheduler's affinity mask
 * and lowers that count by the cgroup v2 quota of the process's own group and of the groups above
 * it. Whatever cannot be read leaves the count unchanged, and the result is at least 1.
 */
#include "corvaned/cpu_budget.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace corvaned::cpu_budget {
namespace {

// The whole text must be a number: "max", "-1" and "100 " all fail.
bool parse_u64(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// A missing file gives an empty string, which under_quota takes as no limit.
std::string read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process's cgroup v2 path relative to the hierarchy's root ("0::/a/b").
std::string own_cgroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return {};
}

}  // namespace

unsigned under_quota(unsigned affinity_cpus, std::string_view cpu_max) {
  const unsigned allowed = std::max(1u, affinity_cpus);
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
  const auto space = cpu_max.find(' ');
  if (space == std::string_view::npos) return allowed;
  std::uint64_t quota = 0;
  std::uint64_t period = 0;
  // "max" (no quota) fails the number parse and leaves the affinity count
  if (!parse_u64(cpu_max.substr(0, space), quota) || !parse_u64(cpu_max.substr(space + 1), period) || period == 0)
    return allowed;
  // Rounds up, so a partial CPU counts as one: "150000 100000" gives 2 and "50000 100000" gives 1.
  // The quota can only lower the affinity count, never raise it.
  const std::uint64_t cpus = std::max<std::uint64_t>(1, (quota + period - 1) / period);
  return static_cast<unsigned>(std::min<std::uint64_t>(cpus, allowed));
}

unsigned affinity_cpus() {
  // A fixed cpu_set_t holds 1024 CPUs; grow the mask on bigger machines.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    cpu_set_t* mask = CPU_ALLOC(cpus);
    if (mask == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, mask);
    const int rc = ::sched_getaffinity(0, size, mask);
    const int count = rc == 0 ? CPU_COUNT_S(size, mask) : 0;
    CPU_FREE(mask);
    if (rc == 0) return std::max(1, count);
    // EINVAL means the mask was too small for the kernel, so the loop doubles it; any other error
    // ends the search.
    if (errno != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned usable_cpus() {
  // Computed on the first call and kept, so a later change of quota or affinity goes unnoticed.
  static const unsigned budget = [] {
    unsigned cpus = affinity_cpus();
    std::filesystem::path group = own_cgroup();
    if (group.empty()) return cpus;
    const std::filesystem::path root = "/sys/fs/cgroup";
    // from the own group up to the hierarchy's root, which has no cpu.max
    for (std::filesystem::path at = group.relative_path();; at = at.parent_path()) {
      // For the group "/a/b" this reads a/b, then a, then the root itself. The leading slash had
      // to go, because joining an absolute path would discard `root`.
      cpus = under_quota(cpus, read_small_file(root / at / "cpu.max"));
      if (at.empty()) break;
    }
    return cpus;
  }();
  return budget;
}

}  // namespace corvaned::cpu_budget
