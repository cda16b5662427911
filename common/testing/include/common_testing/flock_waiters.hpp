#pragma once
// For tests that must know a reader is blocked on a file's lock before they
// go on: the kernel's own list of waiters says so, where a sleep only hopes.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace crv::testing {

// How many flock requests on `path` wait blocked, as the kernel lists them.
inline int flock_waiters(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  char id[64];
  std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  int waiters = 0;
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(id) != std::string::npos) ++waiters;
  return waiters;
}

}  // namespace crv::testing
