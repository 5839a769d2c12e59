#pragma once
// Key presses for the application in front, through the X server's XTest extension.

#include "platform/keyboard.h"

namespace kivo::linux_desktop {

class XTestKeyboard final : public Keyboard {
 public:
  bool accessibility_trusted(bool prompt) override;
  void post_shortcut(char c, std::function<void(bool)> done) override;
};

}  // namespace kivo::linux_desktop
