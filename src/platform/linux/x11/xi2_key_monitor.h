#pragma once
// Every key press and release of the desktop, as XInput2 raw events (they arrive even while
// another client grabs the keyboard, and carry no auto-repeat), read on a connection and a
// thread of their own and handed to the main thread translated by physical key.

#include "platform/hotkeys.h"
#include "platform/linux/base/stoppable_thread.h"

namespace kivo::linux_desktop {

class XI2KeyMonitor final : public KeyMonitor {
 public:
  bool start(std::function<void(const KeyEvent& event)> sink) override;

 private:
  StoppableThread thread_;
};

}  // namespace kivo::linux_desktop
