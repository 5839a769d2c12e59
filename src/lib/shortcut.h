#pragma once
// The dictation trigger named by the `shortcut` setting: a key combination registered with the
// desktop, or a lone modifier watched through the desktop's key events. Either way its press,
// release and cancel reach one sink on the main thread.
//
// Thread contract: main thread.

#include <expected>
#include <functional>
#include <string>

#include "common/failure.h"
#include "platform/hotkeys.h"
#include "platform/trigger.h"
#include "solo/solo.h"

namespace kivo {

class ShortcutBinding {
 public:
  ShortcutBinding(Hotkeys& hotkeys, KeyMonitor& key_monitor);

  // Routes both kinds of trigger to `sink` and starts the desktop-wide key events that feed the
  // lone key (once for the process).
  void connect(std::function<void(TriggerEvent)> sink);
  // Arms the trigger described by a `shortcut` setting and disarms the other kind; `done` gets
  // a failure when the setting names no combination or the desktop refuses it. It is called
  // once, on the main thread, maybe from a later turn of the main loop (a desktop that asks the
  // user before it binds a combination).
  //
  // A hold of the old trigger is forgotten: the sink gets a cancel for it (what it was holding
  // is dropped, never delivered: the new shortcut is typically saved from Kivo's own settings
  // window, which would receive the text), and nothing when that key is let go.
  using Applied = std::function<void(std::expected<void, Failure>)>;
  void apply(const std::string& shortcut, Applied done);

  solo::SoloTrigger& solo() { return solo_; }

 private:
  Hotkeys& hotkeys_;
  KeyMonitor& key_monitor_;
  solo::SoloTrigger solo_;
  void pass(TriggerEvent event);

  std::function<void(TriggerEvent)> sink_;
  bool down_ = false;  // a press was passed on and neither its release nor a cancel yet
};

}  // namespace kivo
