// A failed answer: two bytes of status, then the body.

#include "api/server.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto status = static_cast<uint16_t>(data[0] << 8 | data[1]);
  (void)kivo::api::server_error_text(status, kivo::fuzz::as_text(data + 2, size - 2));
  return 0;
}
