// Semantic versions (semver.org 2.0.0): reading and precedence. The updater
// offers a version only when it is strictly newer than the running one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vark/result.hpp"

namespace vark::plugins {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after '-'; empty for a release.
  std::vector<std::string> prerelease;
  // Build metadata after '+' plays no part in precedence.
  std::string build;
};

// Strict form: no leading 'v', no leading zeros in numeric parts.
Result<SemVer, std::string> parse_semver(std::string_view text);

// <0, 0, >0 by precedence.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vark::plugins
