#pragma once
// The daemon's settings, read once from the environment at start-up.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
}

}  // namespace corvaned
