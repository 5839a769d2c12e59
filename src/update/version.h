#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence: numbers
// compare as numbers (1.0.10 follows 1.0.9), a pre-release precedes its release, and build
// metadata plays no part.

#include <compare>
#include <cstdint>
#include <expected>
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

// The version a release's trusted comment names: the word "kivo" (in any case) followed by the
// version, among words apart by blanks ("kivo 1.0.5", "kivo 1.0.5 linux-x86_64 2026-03-01"), as
// a release is signed (`minisign -t "kivo 1.0.5 …"`). The signature covers that comment, so this
// is the version the publisher signed the archive as. Fails, saying why, when the comment names
// no version, or names two that differ.
std::expected<Version, std::string> version_in_trusted_comment(std::string_view comment);

}  // namespace kivo::update
