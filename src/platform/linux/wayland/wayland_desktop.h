#pragma once
// The user's desktop in a Wayland session. The monitors are read as X11 shows them (Kivo's
// windows are XWayland ones, placed in those coordinates), from the X11 desktop it is given. The
// application in front is asked of the compositor where it tells it: sway, through its IPC
// socket. Elsewhere it is left unknown: XWayland's own record of the active window names only X
// windows, and nothing while a Wayland application has the focus.

#include <chrono>
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace kivo::linux_desktop {

class WaylandDesktop final : public Desktop {
 public:
  // `sway_socket`: the path of sway's IPC socket (SWAYSOCK), empty under another compositor.
  // `xwayland`: the desktop as XWayland shows it, which answers for the monitors and settings.
  WaylandDesktop(std::string sway_socket, std::unique_ptr<Desktop> xwayland)
      : sway_socket_(std::move(sway_socket)), x11_(std::move(xwayland)) {}

  std::optional<MonitorGeometry> primary_monitor() override { return x11_->primary_monitor(); }
  void set_layout_listener(std::function<void()> changed) override { x11_->set_layout_listener(std::move(changed)); }
  std::optional<TopCutoutAreas> main_screen_top_cutout() override { return x11_->main_screen_top_cutout(); }
  // Never one of Kivo's own windows.
  std::optional<FrontApplication> front_application() override;
  // sway's focused container. Other compositors do not say which window has the focus (XWayland
  // names X windows only, and the desktop portals nothing of it): nothing.
  std::optional<std::string> front_window() override;
  void open_microphone_settings() override { x11_->open_microphone_settings(); }
  void open_accessibility_settings() override { x11_->open_accessibility_settings(); }

 private:
  std::string sway_socket_;
  std::unique_ptr<Desktop> x11_;
};

// One request to sway's IPC socket at `socket_path` and the payload of its answer; nothing when
// sway cannot be reached or does not answer within `limit`. Blocks.
std::optional<std::string> sway_request(const std::string& socket_path, uint32_t type, std::string_view payload,
                                        std::chrono::milliseconds limit);

}  // namespace kivo::linux_desktop
