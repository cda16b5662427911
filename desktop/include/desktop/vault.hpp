#pragma once
// The artifact vault: per-store artifact trees under <storage root>/artifact.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "desktop/desktop_tools.hpp"
#include "desktop/environment.hpp"
#include "desktop/json.hpp"

namespace crv::desktop::vault {

std::optional<std::string> mime_for_name(std::string_view name);

// The store id of a `store` argument: trimmed, "default" when blank, and one
// plain path component.
Result<std::string> store_id(std::string_view store);

Result<std::filesystem::path> resolve_store_artifact_root(const Environment& env, std::string_view store);
Result<std::filesystem::path> resolve_artifact_path(const Environment& env, std::string_view stored_name,
                                                    std::string_view store);
Json scan_dir_items(const std::filesystem::path& dir, const std::filesystem::path& root);

Result<Json> cmd_list_items(const Environment& env, std::string_view store, std::string_view prefix);
Result<Json> cmd_list_all(const Environment& env, std::string_view store);
Result<Json> cmd_show_in_folder(const Environment& env, DesktopTools& tools, std::string_view stored_name,
                                std::string_view store);
Result<Json> cmd_copy_to_clipboard(const Environment& env, DesktopTools& tools, std::string_view stored_name,
                                   std::string_view store);

}  // namespace crv::desktop::vault
