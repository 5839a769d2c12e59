#pragma once
// The shortcut on a Wayland desktop that lets no application bind a global key by itself (no
// shortcuts portal): the user binds one once, in the desktop's own settings or the compositor's
// configuration, to the application's actions, and the settings page shows exactly what to bind.
#include <optional>
#include <string>
#include <string_view>

#include "platform/hotkeys.h"

namespace kivo::linux_desktop {

// What to bind on the desktop named by XDG_CURRENT_DESKTOP (a colon-separated list) for the
// application `app_id`. Compositors configured by text (sway, Hyprland) can report the key's
// release, so they get press and release bindings on the physical key; other desktops run one
// command per press, so they get the toggle.
ShortcutRoute bind_instructions(std::string_view current_desktop, std::string_view app_id,
                                const Accelerator& accelerator);

class DesktopBoundHotkeys final : public Hotkeys {
 public:
  DesktopBoundHotkeys(std::string current_desktop, std::string app_id);

  ShortcutRoute route() const override;
  // The desktop calls the actions itself: nothing to deliver from here.
  void set_handler(std::function<void(TriggerEvent)>) override {}
  void unregister_all() override { accelerator_.reset(); }
  // Always taken, at once: the user binds it in the desktop's settings.
  void register_combination(const Accelerator& accelerator, Registered done) override;

 private:
  std::string current_desktop_;
  std::string app_id_;
  std::optional<Accelerator> accelerator_;
};

}  // namespace kivo::linux_desktop
