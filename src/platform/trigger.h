#pragma once
// What the user does with the dictation trigger, whichever way it reaches Kivo: a key
// combination the desktop reports (press, release), the lone modifier key (press, release, and
// cancel when the key turns out to be part of a combination with another), or an action the
// desktop runs on the user's behalf (press, release, and toggle where the desktop can run a
// command on a press only). Every source speaks this one vocabulary, and the application
// answers it in one place.

#include <cstdint>

namespace kivo {

enum class TriggerEvent : uint8_t { press, release, cancel, toggle };

}  // namespace kivo
