// The dictate answer's body as the server sends it.

#include "api/server.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)kivo::api::parse_dictation(kivo::fuzz::as_text(data, size));
  return 0;
}
