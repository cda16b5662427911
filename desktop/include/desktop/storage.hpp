#pragma once
// The storage root: seeding from the application resources, the layout made
// sure of before a daemon starts, environment files, and the files that lie
// beside the executable.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "desktop/app_dirs.hpp"
#include "desktop/environment.hpp"
#include "desktop/json.hpp"

namespace crv::desktop {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

std::optional<std::filesystem::path> find_file_recursively(const std::filesystem::path& dir,
                                                           const std::string& name, unsigned depth);
void seed_storage_from_resources(const std::filesystem::path& source, const std::filesystem::path& storage_root);
void seed_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target, bool force);
void copy_if_needed(const std::filesystem::path& source, const std::filesystem::path& target, bool force);

// Pairs of the first environment file that exists; never fails.
EnvPairs load_runtime_env_file_vars(const std::filesystem::path& app_local_data, const Environment& env);
// One environment file's lines as pairs.
EnvPairs parse_env_file_text(std::string_view text);

struct StoragePaths {
  std::filesystem::path root;
  std::filesystem::path store_file;
  static Result<StoragePaths> ensure(const std::filesystem::path& app_local_data);
};

std::optional<std::filesystem::path> bundled_corvaned_path(const AppDirs& dirs);
std::optional<std::filesystem::path> bundled_backend_path(const AppDirs& dirs);
std::optional<std::filesystem::path> resolve_bundled_ontology_path(const AppDirs& dirs);
// The ontology choice given the resources' default file and the log's text.
std::filesystem::path choose_ontology(const std::filesystem::path& default_file, std::string_view config_log);

// The seed source for the set-up hook: the grandparent of the first
// base_ontology.json below the resources joined with "storage", else
// <resources>/storage.
std::filesystem::path seed_source_for(const std::filesystem::path& resource_dir);

// Answer of get_bundled_corvaned_info.
Json bundled_corvaned_info(const AppDirs& dirs);

// Whole-file helpers shared by the modules.
Result<std::string> read_file(const std::filesystem::path& p);
Status write_file(const std::filesystem::path& p, std::string_view content);

}  // namespace crv::desktop
