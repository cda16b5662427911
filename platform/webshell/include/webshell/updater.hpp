#pragma once
// Signature-checked self-update: fetch the release document from the feed
// (HTTPS only), compare versions, download the platform's artefact, verify it
// against the configured minisign public key, and put it in place of the
// running executable.
//
// Release document: {"version", "notes", "pub_date", "platforms": {"<target>-<arch>":
// {"url", "signature"}}}, or the same without "platforms" and with "url" and
// "signature" at the top. "signature" is the signature file or its base64.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "webshell/minisign.hpp"
#include "webshell/semver.hpp"

namespace webshell {

using Json = nlohmann::ordered_json;

struct UpdaterOptions {
  std::string target = "linux";
  std::string arch = kDefaultArch;
  // Replaces the configured feed address (filled in the same way); HTTPS only.
  std::optional<std::string> endpoint;
  // An extra trust anchor for the feed's certificate (PEM file); the system's
  // store when empty.
  std::optional<std::filesystem::path> ca_file;
  // What an install replaces; the running executable when empty.
  std::optional<std::filesystem::path> install_path;
  long connect_timeout_s = 30;
  std::size_t max_download_bytes = std::size_t(1) << 30;

#if defined(__aarch64__)
  static constexpr const char* kDefaultArch = "aarch64";
#else
  static constexpr const char* kDefaultArch = "x86_64";
#endif
};

struct UpdateInfo {
  SemVer current_version;
  std::string version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;
  Json raw;
};

// "{{target}}", "{{arch}}" and "{{current_version}}" filled in.
std::string fill_endpoint(std::string_view endpoint, const UpdaterOptions& options, const SemVer& current);

// The update a release document offers over `current`, or nothing when it is not newer.
[[nodiscard]] crv::Result<std::optional<UpdateInfo>> parse_release(const Json& doc, const UpdaterOptions& options,
                                                                   const SemVer& current);

// (bytes so far, total or 0 when unknown)
using DownloadProgress = std::function<void(std::size_t chunk, std::size_t total)>;

class Updater {
 public:
  // `settings` is the updater entry of the configuration: {"endpoints": [...], "pubkey": "..."}.
  [[nodiscard]] static crv::Result<Updater> create(const Json& settings, SemVer current, UpdaterOptions options);

  // Asks each endpoint in turn; the first valid release document decides.
  [[nodiscard]] crv::Result<std::optional<UpdateInfo>> check() const;
  // The artefact's bytes, only once their signature verifies.
  [[nodiscard]] crv::Result<std::string> download(const UpdateInfo& update, const DownloadProgress& progress) const;
  // Replaces the install path with `verified_bytes` (temporary sibling, then rename).
  [[nodiscard]] crv::Status install(const std::string& verified_bytes) const;

  const UpdaterOptions& options() const { return options_; }

 private:
  Updater() = default;
  std::vector<std::string> endpoints_;
  minisign::PublicKey key_;
  SemVer current_;
  UpdaterOptions options_;
};

}  // namespace webshell
