// A kept dictation's context file as found on disk: whatever the reader accepts can go out again
// as it is (a header and a content type that end no header line), and reads back the same once
// written.

#include <algorithm>

#include "check.h"
#include "lib/kept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto context = kivo::parse_kept_context(kivo::fuzz::as_text(data, size));
  if (!context) return 0;
  const auto line_safe = [](const std::string& text) {
    return !text.empty() && std::ranges::none_of(text, [](unsigned char c) { return c <= ' ' || c >= 0x7f; });
  };
  FUZZ_CHECK(line_safe(context->header) && line_safe(context->media_type));
  FUZZ_CHECK(context->wav_bytes >= 44 && context->wav_bytes <= kivo::kKeptWavMax);
  const auto again = kivo::parse_kept_context(kivo::kept_context_text(*context));
  FUZZ_CHECK(again && *again == *context);
  return 0;
}
