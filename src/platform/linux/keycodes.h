#pragma once
// Physical keys on Linux: W3C `code` names to evdev codes (X keycodes are evdev + 8), and raw
// key events translated for the lone-key trigger. Pure functions, no X headers.

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace kivo::linux_desktop {

std::optional<int> evdev_code(std::string_view w3c_code);

// What the lone-key trigger is told about one raw key event.
struct TranslatedKey {
  int type;  // 0 key down, 1 modifier change (solo::EventType)
  uint16_t key_code;
  uint64_t flags;
};

// Tracks which modifier keys are held, by physical key, across raw events.
class RawKeyTranslator {
 public:
  // Nothing for events the trigger does not care about (the release of an ordinary key).
  std::optional<TranslatedKey> translate(int x_keycode, bool press);

 private:
  std::set<int> held_;
};

}  // namespace kivo::linux_desktop
