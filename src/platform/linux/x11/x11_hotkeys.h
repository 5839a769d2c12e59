#pragma once
// Global key combinations on X11: a passive grab of the physical key on the root window, for
// every Num Lock / Caps Lock variant, and key events read before GTK sees them.

#include <X11/Xlib.h>

#include <optional>

#include "platform/hotkeys.h"

namespace kivo::linux_desktop {

class X11Hotkeys final : public Hotkeys {
 public:
  ~X11Hotkeys() override;
  void set_handler(std::function<void(TriggerEvent event)> handler) override;
  void unregister_all() override;
  // The X server answers at once.
  void register_combination(const Accelerator& accelerator, Registered done) override;

  // Called by the event filter (main thread).
  bool on_key_event(const XKeyEvent& event);

 private:
  struct Grab {
    KeyCode keycode;
    unsigned modifiers;
  };
  void install_filter();
  std::expected<void, Failure> grab(const Accelerator& accelerator);

  std::function<void(TriggerEvent)> handler_;
  std::optional<Grab> grab_;
  bool pressed_ = false;
  bool filter_installed_ = false;
};

}  // namespace kivo::linux_desktop
