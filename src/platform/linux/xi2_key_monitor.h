#pragma once
// Every key press and release of the desktop, as XInput2 raw events (they arrive even while
// another client grabs the keyboard, and carry no auto-repeat), read on a connection and a
// thread of their own and handed to the main thread translated by physical key.

#include <atomic>
#include <thread>

#include "platform/hotkeys.h"

namespace kivo::linux_desktop {

class XI2KeyMonitor final : public KeyMonitor {
 public:
  ~XI2KeyMonitor() override;
  bool start(std::function<void(const KeyEvent& event)> sink) override;

 private:
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};
};

}  // namespace kivo::linux_desktop
