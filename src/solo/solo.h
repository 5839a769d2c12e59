#pragma once
// A modifier key pressed alone as the dictation trigger: press starts, release ends, and the
// same key used with any other key keeps its usual meaning and cancels. Fed with every key-down
// and modifier change of the desktop, by physical key (platform/key_events.h).

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_events.h"

namespace kivo::solo {

enum class TriggerEvent { press = 0, release = 1, cancel = 2 };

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
  // forgotten without an event. Any thread.
  void set_solo_key(std::optional<std::string_view> shortcut);
  // Sets where trigger events go (it must hand them to the main thread and return at once);
  // false, and the callback dropped, when one was set already.
  bool set_callback(std::function<void(TriggerEvent)> callback);
  // One key-down or modifier change of the desktop. Main thread.
  void on_key_event(const KeyEvent& event);

 private:
  void cancel_check();
  void raise(TriggerEvent event);

  std::mutex key_mutex_;
  std::optional<std::string> solo_key_;
  std::mutex held_mutex_;
  bool solo_held_ = false;
  std::once_flag callback_once_;
  std::function<void(TriggerEvent)> callback_;
};

}  // namespace kivo::solo
