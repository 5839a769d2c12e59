#pragma once
// Key presses for the application in front through the compositor's virtual keyboard protocol
// (wlroots compositors: sway and others), on a Wayland connection of Kivo's own. The compositor
// treats the keyboard as one more physical keyboard of the seat, with its own keymap and its
// own modifiers: a modifier the user still holds on the real keyboard does not mix in.

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/keyboard.h"
#include "platform/linux/wayland/wayland_connection.h"
#include "platform/linux/wayland/wayland_protocols.h"

namespace kivo::linux_desktop {

class WaylandVirtualKeyboard final : public Keyboard {
 public:
  // Takes over a connection whose compositor offers the virtual keyboard protocol; nothing when
  // it does not.
  static std::unique_ptr<WaylandVirtualKeyboard> on(std::unique_ptr<WaylandConnection> connection);
  ~WaylandVirtualKeyboard() override;

  // True while the compositor's virtual keyboard is reachable; there is nothing to ask for.
  bool accessibility_trusted(bool prompt) override;
  // Answers before returning.
  void post_shortcut(char c, bool shift, std::function<void(bool)> done) override;

 private:
  explicit WaylandVirtualKeyboard(std::unique_ptr<WaylandConnection> connection);
  // Adds the keyboard to the seat with its keymap, for as long as Kivo runs: applications
  // learn that the seat has a keyboard when it appears, and one appearing only for a shortcut
  // could lose the shortcut to that news.
  bool make_keyboard();
  // One event, handled by the compositor before the next is sent.
  bool key(uint32_t code, uint32_t state);
  bool modifiers(uint32_t depressed);

  std::unique_ptr<WaylandConnection> connection_;
  protocol::VirtualKeyboardManager* manager_ = nullptr;
  protocol::VirtualKeyboard* keyboard_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  uint32_t control_key_ = 0, control_mask_ = 0, shift_key_ = 0, shift_mask_ = 0;
};

// The evdev code of the key typing `keysym` on the first level of the keymap's first layout;
// nothing when no key does.
std::optional<uint32_t> evdev_code_for(xkb_keymap* keymap, xkb_keysym_t keysym);

}  // namespace kivo::linux_desktop
