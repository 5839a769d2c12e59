// The update public key: the Base64 of minisign's public-key file, as the build configuration
// carries it. The input is read both as that Base64 text and as the file itself (so mutations
// reach the file's lines without first having to be valid Base64). A key that is read is written
// back as a file of its own and read as the same key.

#include <string>

#include "check.h"
#include "update/minisign.h"

namespace {

void check(std::string_view base64_file) {
  using namespace kivo::update;
  const auto key = parse_public_key(base64_file);
  if (!key) return;
  std::string line = "Ed";
  line.append(key->key_id.begin(), key->key_id.end());
  line.append(key->key.begin(), key->key.end());
  const auto again = parse_public_key(base64_encode("untrusted comment: written back\n" + base64_encode(line) + "\n"));
  FUZZ_CHECK(again && *again == *key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = kivo::fuzz::as_text(data, size);
  check(input);
  check(kivo::update::base64_encode(input));
  return 0;
}
