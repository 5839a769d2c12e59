#pragma once
// A modifier key pressed alone as the dictation trigger: press starts, release ends, and the
// same key used with any other key keeps its usual meaning and cancels. Fed with every key-down
// and modifier change of the desktop, already translated to the key codes and modifier masks
// below (the desktop layer translates its own events by physical key).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::solo {

enum class TriggerEvent { press = 0, release = 1, cancel = 2 };

enum class EventType { key_down, flags_changed, other };

struct KeyEvent {
  EventType type = EventType::other;
  uint16_t key_code = 0;  // the Mac virtual key code of the key
  uint64_t flags = 0;     // the modifier families held after the event
};

struct SoloKey {
  std::string_view name;  // the text after "Solo:"
  uint16_t key_code;
  uint64_t mask;
};

inline constexpr uint64_t kCommandMask = 0x100000, kOptionMask = 0x80000, kControlMask = 0x40000,
                          kShiftMask = 0x20000, kFunctionMask = 0x800000;

inline constexpr SoloKey kSoloKeys[] = {
    {"MetaRight", 54, kCommandMask},   {"AltRight", 61, kOptionMask}, {"ControlRight", 62, kControlMask},
    {"ShiftRight", 60, kShiftMask},    {"Fn", 63, kFunctionMask},
};

// Key codes of the other modifiers, which are not triggers (and so cancel a hold).
inline constexpr uint16_t kCommandLeft = 55, kShiftLeft = 56, kCapsLock = 57, kOptionLeft = 58, kControlLeft = 59;

class SoloTrigger {
 public:
  // Arms the trigger with the key named after "Solo:", or disarms it; a hold in progress is
  // forgotten without an event. Any thread.
  void set_solo_key(std::optional<std::string_view> shortcut);
  // Sets where trigger events go (it must hand them to the main thread and return at once);
  // false, and the callback dropped, when one was set already.
  bool set_callback(std::function<void(TriggerEvent)> callback);
  // One key-down or modifier change of the desktop. Main thread.
  void on_modifier_event(const KeyEvent& event);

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
