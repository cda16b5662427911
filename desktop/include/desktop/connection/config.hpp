/*
 * Models how the desktop program connects to its daemon and declares the steps that carry this
 * choice between JSON, disk and the interface. The commands start from the directory set, while
 * load and save take a directory already resolved.
 */
#pragma once
// The stored connection choice (connection.json) and its two commands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "desktop/app_dirs.hpp"
#include "desktop/json.hpp"

namespace crv::desktop::connection {

enum class Mode { Local, Headless, Remote };

const char* mode_name(Mode m);  // "local", "headless", "remote"
std::optional<Mode> parse_mode(std::string_view text);

struct HeadlessConfig {
  // The IPv4 wildcard: a listener bound to it is reachable on every IPv4 interface, not just
  // loopback.
  std::string bind = "0.0.0.0";
  std::uint16_t port = 9370;
  bool operator==(const HeadlessConfig&) const = default;
};

struct RemoteConfig {
  std::string url;
  bool operator==(const RemoteConfig&) const = default;
};

// Settings for headless and remote sit beside the mode whichever is selected, so equality compares
// them too: two Local configs with different remote URLs are unequal.
struct ConnectionConfig {
  Mode mode = Mode::Local;
  HeadlessConfig headless;
  RemoteConfig remote;
  bool operator==(const ConnectionConfig&) const = default;

  Json to_json() const;
  static Result<ConnectionConfig> from_json(const Json& v);
};

Result<HeadlessConfig> headless_from_json(const Json& v);
Result<RemoteConfig> remote_from_json(const Json& v);

// app-local-data directory with the connection commands' error context.
Result<std::filesystem::path> app_local_data(const AppDirs& dirs);

// Check the Result first, then the optional: success can still carry no config.
Result<std::optional<ConnectionConfig>> load(const std::filesystem::path& app_local_data);
Status save(const std::filesystem::path& app_local_data, const ConnectionConfig& cfg);

std::string normalize_remote_url(std::string_view url);

// Whether a headless bind address is an IPv4 or IPv6 literal.
bool is_ip_literal(std::string_view text);

Result<Json> cmd_get_connection_config(const AppDirs& dirs);
Result<Json> cmd_set_connection_config(const AppDirs& dirs, const std::string& mode,
                                       const std::optional<HeadlessConfig>& headless,
                                       const std::optional<RemoteConfig>& remote);

}  // namespace crv::desktop::connection
