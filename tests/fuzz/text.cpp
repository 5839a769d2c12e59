// The search field's text and the selected text reach the Unicode helpers as any bytes.

#include "check.h"
#include "lib/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = kivo::fuzz::as_text(data, size);
  const std::string trimmed = kivo::trim_unicode(text);
  FUZZ_CHECK(kivo::trim_unicode(trimmed) == trimmed);
  FUZZ_CHECK(kivo::is_blank_unicode(text) == trimmed.empty());
  (void)kivo::lower_unicode(text);
  return 0;
}
