#pragma once
// The desktop's key events as the core hears them, by physical key and in no platform's codes:
// a modifier key went down or up (with every modifier key held after it), or some other key
// went down. Each desktop layer translates its own events into these.
//
// What every source of them keeps, whatever the desktop reports underneath:
// - A key is told by where it sits on the keyboard, left and right apart, not by what the layout
//   makes it type.
// - `held` is every modifier key down after the change, as far as the source knows: whoever
//   listens decides from it rather than by counting downs and ups. A key held down and
//   repeating is one press.
// - Events come in the order the keys moved.
// - Where the source may have lost events (its buffer overran), it reports an ordinary key going
//   down: a hold in progress then ends as cancelled, never with a press or a release that did
//   not happen. A source that reads each keyboard apart reports one that goes away as letting
//   go of every modifier it held.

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
