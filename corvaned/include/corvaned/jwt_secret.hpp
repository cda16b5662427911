#pragma once
// The signing secret handed to the backend: an environment override, the
// persisted STORAGE_DIR/.jwt_secret, or a new one minted and persisted there.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace corvaned::jwt_secret {

// The override value that counts as no override at all (a typical template default).
inline constexpr const char* kPlaceholder = "change-me";
// A secret file larger than this is refused: a secret is a line of text, and
// what we read is handed to the backend through its environment.
inline constexpr std::size_t kMaxFileBytes = 4096;

[[nodiscard]] crv::Result<std::string> resolve_or_mint(const std::filesystem::path& storage_dir);
// The trimmed content, nothing when the file is missing or blank.
[[nodiscard]] crv::Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path);

}  // namespace corvaned::jwt_secret
