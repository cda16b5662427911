#pragma once
// Install state (install_state.json) and the onboarding commands.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "desktop/app_dirs.hpp"
#include "desktop/json.hpp"

namespace crv::desktop {

struct InstallState {
  std::uint32_t schema_version = 1;
  bool onboarding_complete = false;
  std::string install_id;
  std::optional<std::string> completed_at;

  Json to_json() const;
  static Result<InstallState> from_json(const Json& v);
};

// "2024-05-01T13:45:00Z"; empty before the Unix epoch.
std::string format_system_time(std::chrono::system_clock::time_point t);
// "install-" and the epoch nanoseconds in at least 16 lower-case hex digits.
std::string make_install_id(std::chrono::system_clock::time_point t);

bool auth_storage_is_populated(const std::filesystem::path& app_local_data);
InstallState read_or_create_install_state(const std::filesystem::path& file, const std::filesystem::path& app_local_data);

// Command bodies; errors are the answer texts.
Result<Json> cmd_get_install_state(const AppDirs& dirs);
Result<Json> cmd_is_auth_storage_populated(const AppDirs& dirs);
Result<Json> cmd_complete_onboarding(const AppDirs& dirs);
Result<Json> cmd_reset_onboarding(const AppDirs& dirs);

}  // namespace crv::desktop
