#pragma once
// Writes fragment files with the independent npm writers (apache-arrow,
// parquet-wasm) through samples/write_store.mjs.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_util.hpp"

namespace zentha::testing {

// Empty on success, else what went wrong.
inline std::string write_store(const std::string& description_json, const std::filesystem::path& root) {
  const std::filesystem::path fixtures = ZENTHA_FIXTURES_DIR;
  if (!std::filesystem::exists(fixtures / "node_modules" / "parquet-wasm"))
    return "npm packages missing in " + fixtures.string() + " (run scripts/deps.sh)";
  const auto desc = root / ".description.json";
  write_file(desc, description_json);
  std::string cmd = "node '" + (fixtures / "write_store.mjs").string() + "' '" + desc.string() + "' '" +
                    root.string() + "'";
  int rc = std::system(cmd.c_str());
  std::filesystem::remove(desc);
  if (rc != 0) return "fixture writer failed: " + cmd;
  return {};
}

}  // namespace zentha::testing
