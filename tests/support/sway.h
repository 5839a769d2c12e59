#pragma once
// Looking at the headless sway of scripts/sway-session from a test.

#include <string>

#include "support/text.h"

namespace kivo::testing {

// What has the keyboard focus, as sway tells it: a Wayland window's app_id, an X window's class,
// or the kind of node ("workspace") when no window has it.
inline std::string sway_focus() {
  std::string focus =
      run("swaymsg -t get_tree | jq -r '.. | objects | select(.focused == true) | "
          ".app_id // .window_properties.class // .type'");
  while (!focus.empty() && focus.back() == '\n') focus.pop_back();
  return focus;
}

// Runs a sway command (`workspace 2`, `[app_id="x"] focus`); true when sway did it.
inline bool sway(const std::string& command) {
  return run("swaymsg -- '" + command + "' >/dev/null 2>&1 && echo ok") == "ok\n";
}

// Whether the seat has a keyboard and a pointer (wl_seat's capability bits 1 and 2).
inline bool sway_seat_has_keyboard_and_pointer() {
  return run("swaymsg -t get_seats | jq -r '.[0].capabilities'") == "3\n";
}

}  // namespace kivo::testing
