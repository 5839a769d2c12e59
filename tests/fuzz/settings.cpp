// settings.json as found on disk: whatever the reader accepts, the writer writes back to a text the
// reader reads as the same record.

#include "lib/settings.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto settings = kivo::parse_settings(kivo::fuzz::as_text(data, size));
  if (!settings) return 0;
  const auto again = kivo::parse_settings(kivo::settings_file_text(*settings));
  FUZZ_CHECK(again && *again == *settings);
  return 0;
}
