#pragma once
// Synthetic key presses sent to the application in front, for the copy and paste shortcuts.

#include <functional>

namespace kivo {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Whether this process may synthesise key presses for other applications now. With `prompt`,
  // a desktop that asks the user for that permission starts asking (its own dialog) and the call
  // still answers at once, with what holds before the user has answered; a later call tells
  // what they chose. False where the desktop offers no way at all. Any thread.
  virtual bool accessibility_trusted(bool prompt) = 0;
  // Presses the modifier the desktop's applications copy and paste with (Control, unless the
  // desktop has a modifier of its own for that), with Shift as well when
  // `shift` is set (terminals copy and paste with Control+Shift), and the key that types `c` in
  // the current layout, then releases them; `done(true)` only when every event was posted. The
  // application must see exactly that combination: modifiers the user still holds (the dictation
  // shortcut, often) are let go for the keystroke, where the desktop allows it, and those still
  // held afterwards are pressed again. Main thread only; may answer later (from the main loop),
  // but always answers once, and never leaves a key it pressed down that the user does not hold.
  virtual void post_shortcut(char c, bool shift, std::function<void(bool)> done) = 0;
};

}  // namespace kivo
