// Version texts, up to three, one a line: the feed's and the running program's. Precedence is a
// total order: each version equals itself, two compare the same way from either side, order
// carries over a third, and equal means the same numbers and pre-release (build metadata plays no
// part, so a version written back with some reads as the same). The whole input is also read as a
// release's trusted comment: a version it names is named again once more words follow.

#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "update/version.h"

namespace {

using kivo::update::Version;

std::string text_of(const Version& v) {
  std::string out = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.prerelease.size(); ++i) out += (i == 0 ? '-' : '.') + v.prerelease[i];
  return out;
}

bool same_fields(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.prerelease == b.prerelease;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view input = kivo::fuzz::as_text(data, size);
  const std::string_view whole = input;
  std::vector<Version> versions;
  for (int line = 0; line < 3; ++line) {
    const std::size_t nl = input.find('\n');
    if (auto v = kivo::update::parse_version(input.substr(0, nl))) versions.push_back(std::move(*v));
    if (nl == std::string_view::npos) break;
    input.remove_prefix(nl + 1);
  }

  if (const auto named = kivo::update::version_in_trusted_comment(whole)) {
    const auto again = kivo::update::version_in_trusted_comment(std::string(whole) + " kivo " + text_of(*named));
    FUZZ_CHECK(again && *again == *named);
  }

  for (const Version& v : versions) {
    FUZZ_CHECK((v <=> v) == 0 && v == v);
    const auto named = kivo::update::version_in_trusted_comment("kivo " + text_of(v) + " linux-x86_64");
    FUZZ_CHECK(named && *named == v);
    const auto again = kivo::update::parse_version(text_of(v) + "+fuzz.1");
    FUZZ_CHECK(again && *again == v && same_fields(*again, v));
  }
  for (const Version& a : versions) {
    for (const Version& b : versions) {
      FUZZ_CHECK((a <=> b) == (0 <=> (b <=> a)));
      FUZZ_CHECK((a == b) == same_fields(a, b));
      for (const Version& c : versions) {
        if (a <= b && b <= c) FUZZ_CHECK(a <= c);
        if (a < b && b <= c) FUZZ_CHECK(a < c);
      }
    }
  }
  return 0;
}
