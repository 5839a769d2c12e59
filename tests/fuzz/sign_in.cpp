// The sign-in answer's body as the server sends it. A token read from it goes in a header of every
// request: it is empty (no session) or one a header can carry.

#include "api/server.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto signed_in = kivo::api::parse_sign_in(kivo::fuzz::as_text(data, size));
  if (signed_in) FUZZ_CHECK(signed_in->token.empty() || kivo::api::sendable_token(signed_in->token));
  return 0;
}
