#pragma once
// The user's X11 desktop: monitors from GDK, the active window from the window manager, and
// the desktop's settings programs.

#include "platform/desktop.h"

namespace kivo::linux_desktop {

class X11Desktop final : public Desktop {
 public:
  std::optional<MonitorGeometry> primary_monitor() override;
  std::optional<TopCutoutAreas> main_screen_top_cutout() override;
  std::optional<std::string> front_application_name() override;
  void open_microphone_settings() override;
  void open_accessibility_settings() override;
};

// The name to show for a window of class `wm_class` (instance `wm_instance`): the localised name
// of the desktop entry that declares it, else the class itself.
std::string application_name_for(const std::string& wm_class, const std::string& wm_instance);

}  // namespace kivo::linux_desktop
