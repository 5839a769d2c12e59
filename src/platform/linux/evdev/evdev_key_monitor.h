#pragma once
// The lone-key trigger's events in a Wayland session, read from the keyboards themselves
// (/dev/input/event*, through libevdev): the compositor hands no other client the keys meant
// for another application, and XInput2 raw events stop at XWayland's edge. Reading the devices
// takes root or membership of the "input" group; without it the lone keys are unavailable and
// unavailable_reason() says why.
//
// The devices are read on a thread of their own, so a main thread busy opening the microphone
// never makes the kernel drop events; keyboards plugged in later are picked up when the folder
// changes (inotify), and unplugged ones release what they held. Only the held modifier keys
// and the fact that another key went down leave that thread (platform/linux/evdev/evdev_keys.h).
//
// Thread contract: construction, start and unavailable_reason on the main thread; the sink is
// called on the main thread.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/hotkeys.h"
#include "platform/linux/base/stoppable_thread.h"

namespace kivo::linux_desktop {

class EvdevKeyMonitor final : public KeyMonitor {
 public:
  // `folder`: where the input devices are; tests point it elsewhere.
  explicit EvdevKeyMonitor(std::filesystem::path folder = "/dev/input");

  // False, with nothing left running, when no keyboard can be read now.
  bool start(std::function<void(const KeyEvent& event)> sink) override;
  // Decided once, at start or at the first call before it: what the user can do about it
  // (joining the group) takes a new session anyway.
  std::string unavailable_reason() const override;

 private:
  const std::filesystem::path folder_;
  mutable std::optional<std::string> reason_;
  StoppableThread thread_;
};

}  // namespace kivo::linux_desktop
