#pragma once
// The services whose implementation depends on the display server, chosen once at start for the
// session's kind. The windows are GTK on X11 in every session (XWayland on Wayland); what reaches
// the other applications differs: on X11 a grab, XInput2 and XTest; on Wayland only what the
// desktop offers (its portals, compositor protocols, the application's actions bound by the user).
//
// Thread contract: main thread only, before the application runs.

#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/hotkeys.h"
#include "platform/keyboard.h"
#include "platform/linux/base/linux_system.h"

namespace kivo::linux_desktop {

struct DisplayServices {
  std::unique_ptr<kivo::Clipboard> clipboard;
  std::unique_ptr<kivo::Keyboard> keyboard;
  std::unique_ptr<kivo::Desktop> desktop;
  std::unique_ptr<kivo::Hotkeys> hotkeys;
  std::unique_ptr<kivo::KeyMonitor> key_monitor;
  // One line per service, naming what was picked and why, so that a user's report says which way
  // each one went.
  std::vector<std::string> start_report;
};

// The services for a session of `kind`: the desktop's portals and compositor are asked what they
// offer once, here.
DisplayServices display_services(SessionKind kind, const LinuxSystem& system);

}  // namespace kivo::linux_desktop
