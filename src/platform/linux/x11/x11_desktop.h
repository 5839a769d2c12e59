#pragma once
// The user's X11 desktop: monitors from GDK, the active window from the window manager, and
// the desktop's settings programs.

#include <gdk/gdk.h>

#include <functional>

#include "platform/desktop.h"

namespace kivo::linux_desktop {

class X11Desktop final : public Desktop {
 public:
  // Reads the desktop entries once the main loop is idle, so that the first press finds them read.
  X11Desktop();
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;
  std::optional<MonitorGeometry> primary_monitor() override;
  // Follows GDK's monitors and the work area properties the window manager sets on the root
  // window (_NET_WORKAREA, _GTK_WORKAREAS_D<n>).
  void set_layout_listener(std::function<void()> changed) override;
  std::optional<TopCutoutAreas> main_screen_top_cutout() override;
  std::optional<FrontApplication> front_application() override;
  // From the window manager's _NET_ACTIVE_WINDOW; nothing under one that does not keep it.
  std::optional<std::string> front_window() override;
  void open_microphone_settings() override;
  void open_accessibility_settings() override;

 private:
  void layout_changed();
  static GdkFilterReturn root_filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);

  std::function<void()> layout_changed_;
  bool following_ = false;
  guint layout_idle_ = 0;
};

}  // namespace kivo::linux_desktop
