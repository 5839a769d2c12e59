// A remote dictation's time stamp. Any text is read without fault; and a well-formed stamp built
// from the first bytes gives the instant the standard calendar gives.

#include <chrono>
#include <cstdio>

#include "api/server.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)kivo::api::created_at_to_ms(kivo::fuzz::as_text(data, size));
  if (size < 8) return 0;

  using namespace std::chrono;
  const int year = (data[0] << 8 | data[1]) % 10000;
  const unsigned month = data[2] % 12 + 1, day = data[3] % 28 + 1;
  const int hour = data[4] % 24, minute = data[5] % 60, second = data[6] % 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute, second,
                data[7] % 100);
  const auto expected =
      sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) + seconds(second);
  FUZZ_CHECK(kivo::api::created_at_to_ms(text) == duration_cast<milliseconds>(expected.time_since_epoch()).count());
  return 0;
}
