#include "platform/linux/evdev/evdev_keys.h"

#include <linux/input-event-codes.h>

#include <algorithm>

#include "platform/linux/base/keycodes.h"
#include "platform/linux/evdev/evdev_texts.h"

namespace kivo::linux_desktop {

namespace {

constexpr ModifierKey kAllModifiers[] = {
    ModifierKey::left_control, ModifierKey::right_control, ModifierKey::left_shift,
    ModifierKey::right_shift,  ModifierKey::left_alt,      ModifierKey::right_alt,
    ModifierKey::left_meta,    ModifierKey::right_meta,    ModifierKey::caps_lock,
    ModifierKey::fn,
};

// X keycodes are evdev codes shifted by 8, so the X table of modifier keys serves here too.
constexpr int kXKeycodeOffset = 8;

// Keys of a keyboard, as opposed to the buttons of mice, tablets and joysticks that share the
// EV_KEY event type (BTN_MISC up to KEY_OK, and the trigger-happy buttons).
bool keyboard_key(uint16_t code) {
  return (code > KEY_RESERVED && code < BTN_MISC) || (code >= KEY_OK && code < BTN_TRIGGER_HAPPY);
}

}  // namespace

std::optional<ModifierKey> evdev_modifier_key(uint16_t code) {
  // Fn reaches the system on a few keyboards only (most keep it to themselves), and never X.
  if (code == KEY_FN) return ModifierKey::fn;
  return modifier_key(code + kXKeycodeOffset);
}

bool looks_like_keyboard(const std::function<bool(uint16_t code)>& has_key) {
  // A letter in each row, or any modifier key: enough to tell a keyboard from a power button
  // (KEY_POWER), a media remote (volume keys) or a mouse (BTN_LEFT).
  const uint16_t letters[] = {KEY_Q, KEY_A, KEY_Z};
  if (std::all_of(std::begin(letters), std::end(letters), has_key)) return true;
  const uint16_t modifiers[] = {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT,
                                KEY_LEFTALT,  KEY_RIGHTALT,  KEY_LEFTMETA,  KEY_RIGHTMETA};
  return std::any_of(std::begin(modifiers), std::end(modifiers), has_key);
}

ModifierKeys EvdevKeyTracker::held() const {
  ModifierKeys all;
  for (const auto& [device, keys] : held_by_device_)
    for (ModifierKey k : kAllModifiers)
      if (keys.contains(k)) all.insert(k);
  return all;
}

std::optional<KeyEvent> EvdevKeyTracker::feed(int device, const InputEvent& event, EventOrigin origin) {
  if (event.type == EV_SYN) {
    if (event.code == SYN_DROPPED && origin == EventOrigin::live) return OrdinaryKeyDown{};
    return std::nullopt;
  }
  if (event.type != EV_KEY || !keyboard_key(event.code)) return std::nullopt;
  const bool down = event.value == 1;
  const bool up = event.value == 0;  // anything else is auto-repeat
  const std::optional<ModifierKey> key = evdev_modifier_key(event.code);
  if (!key) {
    // What went missing was already reported with the SYN_DROPPED.
    if (down && origin == EventOrigin::live) return OrdinaryKeyDown{};
    return std::nullopt;
  }
  if (!down && !up) return std::nullopt;

  const auto mine = held_by_device_.find(device);
  if ((mine != held_by_device_.end() && mine->second.contains(*key)) == down) return std::nullopt;
  const ModifierKeys before = held();
  if (down) {
    held_by_device_[device].insert(*key);
  } else {
    mine->second.erase(*key);
    if (mine->second.empty()) held_by_device_.erase(mine);
  }
  const ModifierKeys now = held();
  // Another keyboard holds the same key, or a press restated after lost events: no change to
  // report.
  if (before == now || (down && origin == EventOrigin::restated)) return std::nullopt;
  return ModifierChanged{*key, now};
}

std::vector<KeyEvent> EvdevKeyTracker::remove(int device) {
  std::vector<KeyEvent> events;
  const auto it = held_by_device_.find(device);
  if (it == held_by_device_.end()) return events;
  const ModifierKeys gone = it->second;
  held_by_device_.erase(it);
  ModifierKeys now = held();
  // Released one at a time, each reported with the modifiers still held after it.
  ModifierKeys left = now;
  for (ModifierKey k : kAllModifiers)
    if (gone.contains(k)) left.insert(k);
  for (ModifierKey k : kAllModifiers) {
    if (!gone.contains(k) || now.contains(k)) continue;
    left.erase(k);
    events.push_back(ModifierChanged{k, left});
  }
  return events;
}

std::string lone_key_unavailable_reason(const std::vector<InputDeviceFacts>& devices, bool privileged) {
  const auto any = [&](auto pred) { return std::any_of(devices.begin(), devices.end(), pred); };
  if (any([](const InputDeviceFacts& d) { return d.readable && d.keyboard; })) return {};
  if (any([](const InputDeviceFacts& d) { return !d.readable; })) {
    if (!privileged) return kNotInInputGroupText;
    return kKeyboardsUnreadableText;
  }
  return kNoKeyboardText;
}

}  // namespace kivo::linux_desktop
