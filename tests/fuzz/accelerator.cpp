// A key combination as the settings page or settings.json gives it. Whatever is accepted is
// accepted again, as the same combination, once written with canonical names.

#include "common/accelerator.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto accel = kivo::parse_accelerator(kivo::fuzz::as_text(data, size));
  if (!accel) {
    FUZZ_CHECK(!accel.error().empty());
    return 0;
  }
  FUZZ_CHECK(kivo::is_known_key_code(accel->code));
  std::string text;
  for (const auto& [bit, name] : {std::pair{kivo::kControl, "Control"}, std::pair{kivo::kAlt, "Alt"},
                                  std::pair{kivo::kShift, "Shift"}, std::pair{kivo::kSuper, "Super"}})
    if (accel->modifiers & bit) text += std::string(name) + "+";
  const auto again = kivo::parse_accelerator(text + accel->code);
  FUZZ_CHECK(again && *again == *accel);
  return 0;
}
