#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence: numbers
// compare as numbers (1.0.10 follows 1.0.9), a pre-release precedes its release, and build
// metadata plays no part.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::update {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers, empty for a release

  // Precedence; two versions differing only in build metadata are equal.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Nothing when `text` is not a well-formed semantic version.
std::optional<Version> parse_version(std::string_view text);

}  // namespace kivo::update
