#pragma once
// Where the program keeps its data and finds its resources. The window shell
// (or a test harness) may inject every directory; the defaults are the Linux
// layout:
//   app-local-data: $XDG_DATA_HOME (default ~/.local/share)/com.tarvish.corvaneos
//   resources:      <directory of the executable>/resources
//   executable:     /proc/self/exe (the daemon and backend lie beside it)
#include <filesystem>
#include <functional>
#include <optional>

#include "common/result.hpp"
#include "desktop/environment.hpp"

namespace crv::desktop {

inline constexpr const char* kBundleIdentifier = "com.tarvish.corvaneos";

struct AppDirs {
  std::function<Result<std::filesystem::path>()> app_local_data;
  std::function<Result<std::filesystem::path>()> resource_dir;
  // The running program's own executable; none when it cannot be had.
  std::optional<std::filesystem::path> executable;

  static AppDirs linux_defaults(const Environment& env);
  // Fixed directories (tests, harness).
  static AppDirs fixed(std::filesystem::path ald, std::filesystem::path resources,
                       std::optional<std::filesystem::path> executable);
};

}  // namespace crv::desktop
