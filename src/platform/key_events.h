#pragma once
// The desktop's key events as the core hears them, by physical key and in no platform's codes:
// a modifier key went down or up (with every modifier key held after it), or some other key
// went down. Each desktop layer translates its own events into these.
//
// From macOS (flagsChanged and keyDown events of an NSEvent monitor): the virtual key codes are
// right Command 54, left Command 55, left Shift 56, Caps Lock 57, left Option 58, left Control 59,
// right Shift 60, right Option 61, right Control 62 and Fn 63; Command and Option are the meta and
// alt keys here. The modifier flags name only the kind held (Command 0x100000, Option 0x80000,
// Control 0x40000, Shift 0x20000, Fn 0x800000), so the side of each held key comes from the
// device-dependent bits of the same flags (IOLLEvent.h: left Control 0x1, left Shift 0x2, right
// Shift 0x4, left Command 0x8, right Command 0x10, left Option 0x20, right Option 0x40, right
// Control 0x2000). A keyDown is an ordinary key going down.

#include <cstdint>
#include <initializer_list>
#include <variant>

namespace kivo {

// The physical modifier keys, by side. Fn exists on some keyboards only, and most of them keep
// it to themselves (X11 never sees it).
enum class ModifierKey : uint8_t {
  left_control,
  right_control,
  left_shift,
  right_shift,
  left_alt,
  right_alt,  // AltGr on many layouts
  left_meta,  // Super, Windows, Command
  right_meta,
  caps_lock,  // the key being held, not the lock's state
  fn,
};

// A set of modifier keys, held down at one moment.
class ModifierKeys {
 public:
  constexpr ModifierKeys() = default;
  constexpr ModifierKeys(std::initializer_list<ModifierKey> keys) {
    for (ModifierKey k : keys) insert(k);
  }
  constexpr bool contains(ModifierKey k) const { return (bits_ & bit(k)) != 0; }
  constexpr bool contains_any(ModifierKeys keys) const { return (bits_ & keys.bits_) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr void insert(ModifierKey k) { bits_ |= bit(k); }
  constexpr void erase(ModifierKey k) { bits_ &= static_cast<uint16_t>(~bit(k)); }
  constexpr bool operator==(const ModifierKeys&) const = default;

 private:
  static constexpr uint16_t bit(ModifierKey k) { return static_cast<uint16_t>(1u << static_cast<unsigned>(k)); }
  uint16_t bits_ = 0;
};

// `key` went down or up; `held` is every modifier key down after the change.
struct ModifierChanged {
  ModifierKey key;
  ModifierKeys held;
  bool operator==(const ModifierChanged&) const = default;
};

// A key that is not a modifier went down; its release is of no interest to anyone.
struct OrdinaryKeyDown {
  bool operator==(const OrdinaryKeyDown&) const = default;
};

using KeyEvent = std::variant<ModifierChanged, OrdinaryKeyDown>;

}  // namespace kivo
