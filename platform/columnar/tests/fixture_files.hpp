#pragma once
// Where the writers' test run left its files, and a helper to read one whole.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace columnar_test {

inline std::filesystem::path fixture_dir() {
  if (const char* dir = std::getenv("COLUMNAR_FIXTURE_DIR")) return dir;
  return COLUMNAR_FIXTURE_DIR;
}

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(fixture_dir() / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace columnar_test
