#pragma once
// Physical keys on Linux: W3C `code` names to evdev codes (X keycodes are evdev + 8), and raw
// key events translated into the desktop's key events (platform/key_events.h). No X headers.

#include <optional>
#include <string_view>

#include "platform/key_events.h"

namespace kivo::linux_desktop {

std::optional<int> evdev_code(std::string_view w3c_code);

// The modifier key an X keycode stands for; nothing for any other key.
std::optional<ModifierKey> modifier_key(int x_keycode);

// Tracks which modifier keys are held across raw events.
class RawKeyTranslator {
 public:
  // Nothing for events nobody cares about (the release of an ordinary key).
  std::optional<KeyEvent> translate(int x_keycode, bool press);

 private:
  ModifierKeys held_;
};

}  // namespace kivo::linux_desktop
