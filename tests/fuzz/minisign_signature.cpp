// An update's signature: the Base64 of minisign's signature file, as the update feed carries it,
// checked against a fixed archive and public key. The input is read both as that Base64 text and
// as the file itself (so mutations reach the file's lines without first having to be valid
// Base64).
//
// Ed25519 as libsodium checks it admits no second signature of the same message, and the
// trusted comment is signed, so what verifies is one of the signatures minisign made of the
// archive, changed at most where nothing is signed: the untrusted comment and the line endings.
// The key pair was made for this target alone; its secret half was thrown away once the two
// signatures below were made (`minisign -S`, prehashed, and `minisign -S -l`, legacy), and the
// corpus starts from them.

#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "update/minisign.h"

namespace {

using namespace kivo::update;

constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkQ2M0ZCMzhDNUE3NEFEMQpSV1RSU3FmRk9QdGpiUktzZ2IyV0ROTER5Rl"
    "JURWFubzVjNVlVd0NpRkUyMk9JdDdLT0xnQ1NUSwo=";
constexpr std::string_view kArchive = "Kivo fuzz target: the signed update\n";
constexpr std::string_view kSignatures[] = {
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIHRoZSBmdXp6IGtleQpSVVRSU3FmRk9QdGpiWW5CTEI4Y2VUWXlDbU9JY2dvSEdpT0"
    "tiRDZYVlJwTFNTRnc5d0loZ0pqUGg1NUU4RS9za01mY29TMTNraXZ3L0lVUnZac1BHdWo4ZDhycDRvcUUwZzA9CnRydXN0ZWQgY29tbWVudDoga2l2"
    "byBmdXp6IHNlZWQsIHByZWhhc2hlZAp3dDViMkxIbEg3elpXSTF3Q0R6TVVnNHdXL0Q4TUZWNnpwQnNQeGYwTE9ZNk5MMDNFU25XeXRaM2Jwa1RV"
    "OUYvcXc2QnVFdjdCWWhpc1dRdktPUXpDUT09Cg==",
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIHRoZSBmdXp6IGtleQpSV1RSU3FmRk9QdGpiZVJIWkkwb1BQMHk5YXVYUmN6cUhDYXN3"
    "SlNIZmdQT0xmcWF3b1hGbVpOTlh0M0MzeVZOclpITEIyR1E4ejYxNkJzcTNkZWFRb29nS3FhSXVhR04xd009CnRydXN0ZWQgY29tbWVudDoga2l2"
    "byBmdXp6IHNlZWQsIGxlZ2FjeQpvUWNrWENMRTc3M3pkQlQzb2tKT0Q3aS9OZVZMS3VBRm13RktyVUE1UmlJM1hYdkt0a2JXbkR1SlN6cGxUYXVN"
    "SVJDbnVmcGluQ2R2eDNORWF4TXlBZz09Cg==",
};

// Every line of the file after the untrusted comment, without its line ending.
std::vector<std::string> signed_lines(std::string_view base64_file) {
  std::vector<std::string> lines;
  const auto file = base64_decode(base64_file);
  if (!file) return lines;
  std::istringstream in(*file);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
  }
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

// The key, after checking that the signatures minisign made verify with it: without them the
// property below would hold of a key that verifies nothing.
const PublicKey& key() {
  static const PublicKey key = [] {
    const auto parsed = parse_public_key(kPublicKey);
    FUZZ_CHECK(parsed);
    for (std::string_view signature : kSignatures) FUZZ_CHECK(verify_signature(kArchive, signature, *parsed));
    return *parsed;
  }();
  return key;
}

void check(std::string_view base64_signature_file) {
  if (!verify_signature(kArchive, base64_signature_file, key())) return;
  const auto lines = signed_lines(base64_signature_file);
  bool made_by_minisign = false;
  for (std::string_view signature : kSignatures) made_by_minisign |= lines == signed_lines(signature);
  FUZZ_CHECK(made_by_minisign);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = kivo::fuzz::as_text(data, size);
  check(input);
  check(base64_encode(input));
  return 0;
}
