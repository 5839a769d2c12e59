#pragma once
// The keyboard of a session that gives this application no way to type into others: every
// result is left on the clipboard, and the pages are told so instead of showing a paste that
// never reached the application in front.
#include "platform/keyboard.h"

namespace kivo::linux_desktop {

class CopyOnlyKeyboard final : public Keyboard {
 public:
  bool accessibility_trusted(bool) override { return false; }
  void post_shortcut(char, bool, std::function<void(bool)> done) override { done(false); }
};

}  // namespace kivo::linux_desktop
