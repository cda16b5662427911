#pragma once
// The daemon's settings, read once from the environment at start-up.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "common/result.hpp"

namespace corvaned {

struct Config {
  std::filesystem::path python_cmd;
  bool frozen_backend = false;
  std::filesystem::path storage_dir;
  std::filesystem::path backend_dir;
  std::optional<std::filesystem::path> zentha_path;
  std::optional<std::filesystem::path> ontology_path;
  std::uint16_t backend_port = 0;
  std::string jwt_secret;
  std::optional<std::string> cors_origins;
  boost::asio::ip::address bind = boost::asio::ip::make_address_v4("127.0.0.1");
  std::uint16_t port = 9370;
  std::chrono::seconds child_ready_timeout{60};
  std::chrono::seconds restart_initial_backoff{1};
  std::chrono::seconds restart_max_backoff{30};
  std::chrono::seconds restart_window{60};
  std::uint32_t restart_max_consecutive = 5;

  [[nodiscard]] static crv::Result<Config> from_env();
  // "http://" + host + ":" + port; 0.0.0.0 and [::] for the unspecified addresses.
  std::string public_url() const;
};

namespace config {
[[nodiscard]] crv::Result<std::chrono::seconds> parse_duration_env(const char* name, std::uint64_t default_secs);

// A variable read as text: nothing when unset or not valid UTF-8; untrimmed.
std::optional<std::string> env_text(const char* name);
// A variable read as a path: the raw value, set even when empty.
std::optional<std::string> env_raw(const char* name);
// An unsigned decimal number with at most one leading "+", after trimming.
// The error is the parser's own cause text.
[[nodiscard]] crv::Result<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);
// "invalid NAME=" + the raw value in its quoted debug form.
std::string invalid_text(const char* name, std::string_view raw);
}

}  // namespace corvaned
