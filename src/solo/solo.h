#pragma once
// A modifier key pressed alone as the dictation trigger: press starts, release ends, and the
// same key used with any other key keeps its usual meaning and cancels. Fed with every key-down
// and modifier change of the desktop, by physical key (platform/key_events.h).
//
// Thread contract: main thread, where the key monitor delivers its events.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_events.h"
#include "platform/trigger.h"

namespace kivo::solo {

struct SoloKey {
  std::string_view name;  // the text after "Solo:", as the settings store it
  ModifierKey key;
  // The key counts as down while any of these is held: itself or its left-hand twin, the
  // modifier's kind on either side. So letting go of the key while its twin is still held ends
  // nothing; the twin's own change cancels the hold.
  ModifierKeys down_while;
};

// The trigger keys; every other modifier key (the left-hand ones, Caps Lock) cancels a hold.
inline constexpr SoloKey kSoloKeys[] = {
    {"MetaRight", ModifierKey::right_meta, {ModifierKey::right_meta, ModifierKey::left_meta}},
    {"AltRight", ModifierKey::right_alt, {ModifierKey::right_alt, ModifierKey::left_alt}},
    {"ControlRight", ModifierKey::right_control, {ModifierKey::right_control, ModifierKey::left_control}},
    {"ShiftRight", ModifierKey::right_shift, {ModifierKey::right_shift, ModifierKey::left_shift}},
    {"Fn", ModifierKey::fn, {ModifierKey::fn}},
};

class SoloTrigger {
 public:
  // Arms the trigger with the key named after "Solo:", or disarms it; a hold in progress is
  // forgotten without an event. The callback may call it while it handles an event.
  void set_solo_key(std::optional<std::string_view> shortcut);
  // Sets where trigger events go (press, release, cancel), each from inside the `on_key_event`
  // that raised it; false, and the callback dropped, when one was set already.
  bool set_callback(std::function<void(TriggerEvent)> callback);
  // One key-down or modifier change of the desktop.
  void on_key_event(const KeyEvent& event);

 private:
  void cancel_check();
  void raise(TriggerEvent event);

  std::optional<std::string> solo_key_;
  bool solo_held_ = false;
  std::function<void(TriggerEvent)> callback_;
};

}  // namespace kivo::solo
