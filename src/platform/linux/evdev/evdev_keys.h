#pragma once
// The keyboards' own events (Linux evdev) turned into the desktop's key events
// (platform/key_events.h), and whether this user may read them at all. Pure: no device is opened
// here; evdev_key_monitor.cpp does the reading.
//
// Only two facts are derived from a keyboard's events: which modifier keys are held, and that
// some other key went down. Which other key it was is neither kept nor passed on.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_events.h"

namespace kivo::linux_desktop {

// One event as a keyboard device reports it (struct input_event without its time).
struct InputEvent {
  uint16_t type;
  uint16_t code;
  int32_t value;
};

// How an event reached the reader: as it happened, or as part of a device's state restated
// after events were lost (libevdev's sync mode after SYN_DROPPED), or when the device was
// opened with keys already down.
enum class EventOrigin { live, restated };

// The modifier key an evdev key code stands for; nothing for any other key.
std::optional<ModifierKey> evdev_modifier_key(uint16_t code);

// Whether a device with these key codes is a keyboard: letter keys or modifier keys. Power
// buttons, lid switches, mice and media remotes are not.
bool looks_like_keyboard(const std::function<bool(uint16_t code)>& has_key);

// Several keyboards' events merged into one modifier state: a modifier counts as held while it
// is down on any keyboard, and a change is reported when that merged state changes.
class EvdevKeyTracker {
 public:
  // The desktop key event that one device event means, if any. Auto-repeat (value 2) is never a
  // new press. SYN_DROPPED reports a key-down: lost events may have held one, and a lone-key
  // hold must not survive them. Restated key states bring the held modifiers up to date:
  // releases are reported, presses are taken in silently (nobody saw whether they were alone).
  std::optional<KeyEvent> feed(int device, const InputEvent& event, EventOrigin origin);
  // The device is gone: the modifiers it held are released.
  std::vector<KeyEvent> remove(int device);

  ModifierKeys held() const;

 private:
  std::map<int, ModifierKeys> held_by_device_;
};

// What is known of one entry named event* in the input device folder.
struct InputDeviceFacts {
  bool readable;  // it could be opened for reading
  bool keyboard;  // it is a keyboard (known only when readable)
};

// Why a lone key cannot work for this user: one French sentence, empty when it can.
// `privileged`: root, or a member of the group that owns the input devices ("input").
std::string lone_key_unavailable_reason(const std::vector<InputDeviceFacts>& devices, bool privileged);

}  // namespace kivo::linux_desktop
