#pragma once
// The user's X11 desktop: monitors from GDK, the active window from the window manager, and
// the desktop's settings programs.

#include "platform/desktop.h"

namespace kivo::linux_desktop {

class X11Desktop final : public Desktop {
 public:
  // Reads the desktop entries once the main loop is idle, so that the first press finds them read.
  X11Desktop();
  std::optional<MonitorGeometry> primary_monitor() override;
  std::optional<TopCutoutAreas> main_screen_top_cutout() override;
  std::optional<FrontApplication> front_application() override;
  void open_microphone_settings() override;
  void open_accessibility_settings() override;
};

// The application of a window of class `wm_class` (instance `wm_instance`): named by the
// localised name of the desktop entry that declares it, else by the class itself; a terminal
// emulator when that entry's categories say so, or when the class is a known terminal's. The
// desktop entries are read at the first call and again only after the installed applications
// changed, never at each call: it is asked at each press, before the microphone opens. Main
// thread.
FrontApplication application_for(const std::string& wm_class, const std::string& wm_instance);

}  // namespace kivo::linux_desktop
