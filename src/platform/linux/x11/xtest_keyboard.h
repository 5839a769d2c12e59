#pragma once
// Key presses for the application in front, through the X server's XTest extension. The
// modifier keys the user still holds are let go for the keystroke and pressed again after it;
// the shortcut answers before returning.

#include "platform/keyboard.h"

namespace kivo::linux_desktop {

class XTestKeyboard final : public Keyboard {
 public:
  bool accessibility_trusted(bool prompt) override;
  void post_shortcut(char c, bool shift, std::function<void(bool)> done) override;
};

}  // namespace kivo::linux_desktop
