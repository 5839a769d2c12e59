/*
 * Turns version text into a comparable `Version` and finds the version a signed release comment
 * names. `parse_version` cuts off the build metadata, then the pre-release, and requires exactly
 * three numbers in what is left; one bad part refuses the whole text. The ordering relies on
 * identifiers having passed that parsing, since it compares numeric ones as text without
 * converting them. `version_in_trusted_comment` runs the parser on each word that follows the
 * product's name.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"

namespace kivo::update {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits, no leading zero (so "01" is refused, as the rules require).
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  // A value beyond 64 bits, such as 18446744073709551616, comes back as an error here, so it is
  // refused rather than wrapped to a small number.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Keeps empty parts, so callers can refuse them: "1..2" gives "1", "" and "2", and an empty text
// gives one empty part. The parts are views into `s` and last only as long as its characters.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// One pre-release identifier against another: numeric ones by value and before alphanumeric
// ones, alphanumeric ones in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (prerelease.empty() && other.prerelease.empty()) return std::strong_ordering::equal;
  if (prerelease.empty()) return std::strong_ordering::greater;  // a release follows its pre-releases
  if (other.prerelease.empty()) return std::strong_ordering::less;
  // The first differing identifier decides. When one list is the start of the other, the longer
  // one follows: rc.1 comes after rc.
  const size_t n = std::min(prerelease.size(), other.prerelease.size());
  for (size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0) return c;
  return prerelease.size() <=> other.prerelease.size();
}

std::optional<Version> parse_version(std::string_view text) {
  // Build metadata goes first because it may itself hold a dash: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier_chars(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    // "1.0.0-" must be refused here: further down, an empty `pre` means a release.
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto part : split(pre, '.')) {
      if (!identifier_chars(part)) return std::nullopt;
      if (all_digits(part) && !number(part)) return std::nullopt;  // numeric with a leading zero
      v.prerelease.emplace_back(part);
    }
  }
  return v;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::expected<Version, std::string> version_in_trusted_comment(std::string_view comment) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < comment.size();) {
    if (blank(comment[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < comment.size() && !blank(comment[end])) ++end;
    words.push_back(comment.substr(at, end - at));
    at = end;
  }
  std::optional<Version> named;
  // Stops one word early, as the last word has no successor; writing the bound as `i + 1` also
  // keeps it from wrapping when there are no words.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (!same_ascii_text(words[i], "kivo")) continue;
    const auto version = parse_version(words[i + 1]);
    if (!version) continue;  // "kivo test build": a name, not a version
    // Repeating the same version is accepted, even with different build metadata, which `Version`
    // does not keep.
    if (named && *named != *version) return std::unexpected(std::string("the trusted comment names two versions"));
    named = version;
  }
  if (!named) return std::unexpected(std::string("the trusted comment names no version (\"kivo VERSION …\")"));
  return *named;
}

}  // namespace kivo::update
