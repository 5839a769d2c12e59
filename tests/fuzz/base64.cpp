// Base64 as the key and signature texts carry it, and in which they carry their own lines. Each
// byte string has one text: whatever is read writes back as the very text it came from, and any
// bytes written read back as themselves.

#include "check.h"
#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace kivo::update;
  const std::string_view input = kivo::fuzz::as_text(data, size);
  if (const auto decoded = base64_decode(input)) FUZZ_CHECK(base64_encode(*decoded) == input);
  const auto back = base64_decode(base64_encode(input));
  FUZZ_CHECK(back && *back == input);
  return 0;
}
