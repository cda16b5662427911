#pragma once
// Semantic versions (major.minor.patch[-pre][+build]) as the package identity
// and the update feed carry them.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace webshell {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // ignored by comparisons

  // A leading "v" is accepted, as release feeds often write one.
  [[nodiscard]] static crv::Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// <0, 0, >0 by precedence (a pre-release sorts before its release).
int compare(const SemVer& a, const SemVer& b);

}  // namespace webshell
