#pragma once
// The applications as their desktop entries describe them: shared by the desktops of both kinds
// of session, which find the window in front each their own way.

#include <string>

#include "platform/desktop.h"

namespace kivo::linux_desktop {

// The application of a window of class `wm_class` (instance `wm_instance`): named by the
// localised name of the desktop entry that declares it, else by the class itself; a terminal
// emulator when that entry's categories say so, or when the class is a known terminal's. The
// desktop entries are read at the first call and again only after the installed applications
// changed, never at each call: it is asked at each press, before the microphone opens. Main
// thread.
FrontApplication application_for(const std::string& wm_class, const std::string& wm_instance);

// Reads the desktop entries once the main loop has nothing else to do, so that the first press
// does not wait for them. Main thread.
void read_desktop_entries_when_idle();

}  // namespace kivo::linux_desktop
