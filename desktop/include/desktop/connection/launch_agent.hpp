#pragma once
// The per-user launch agent of headless mode: its property list, launchctl
// runs (each bounded in time), its state and removal.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "desktop/environment.hpp"
#include "desktop/json.hpp"
#include "desktop/storage.hpp"

namespace crv::desktop::connection {

inline constexpr const char* kAgentLabel = "com.tarvish.corvaned";

// How launchctl is reached: its path (launchd lives elsewhere than on this
// machine, so tests put a recording program here) and the limit of each run.
struct Launchctl {
  std::string program = "/bin/launchctl";
  std::chrono::milliseconds limit{30000};
};

struct PlistPaths {
  std::filesystem::path dir;
  std::filesystem::path plist;
};

struct PlistParams {
  std::filesystem::path daemon_executable;
  StoragePaths storage;
  std::string bind;
  std::uint16_t port = 0;
  std::optional<std::filesystem::path> ontology;
  std::optional<std::filesystem::path> backend;
  std::filesystem::path stdout_log;
  std::filesystem::path stderr_log;
};

enum class HeadlessStatus { NotInstalled, InstalledNotLoaded, Loaded };
const char* status_json(HeadlessStatus s);      // "notinstalled", ...
const char* status_readable(HeadlessStatus s);  // "NotInstalled", ...

struct EnsureLoadedReport {
  std::string plist_path;
  HeadlessStatus status = HeadlessStatus::NotInstalled;
  bool plist_rewritten = false;
  bool load_invoked = false;
  Json to_json() const;
};

Result<PlistPaths> plist_paths(const Environment& env);
std::uint64_t binary_fingerprint(const std::filesystem::path& p);
std::string xml_escape(std::string_view text);
std::string render_plist(const PlistParams& p);

Status run_launchctl(const Launchctl& lc, const std::vector<std::string>& args);
Status launchctl_load(const Launchctl& lc, const std::filesystem::path& plist);
Status launchctl_unload(const Launchctl& lc, const std::filesystem::path& plist);
Status launchctl_kickstart(const Launchctl& lc);

Result<HeadlessStatus> status(const Environment& env, const Launchctl& lc);
std::pair<std::filesystem::path, std::filesystem::path> default_log_paths(const std::filesystem::path& app_local_data);
Result<EnsureLoadedReport> ensure_loaded(const Environment& env, const Launchctl& lc, const PlistParams& p);

Result<Json> cmd_get_headless_status(const Environment& env, const Launchctl& lc);
Result<Json> cmd_uninstall_headless_daemon(const Environment& env, const Launchctl& lc);

}  // namespace crv::desktop::connection
