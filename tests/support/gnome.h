#pragma once
// What the tests in GNOME's headless sessions (scripts/mutter-session, scripts/gnome-shell-session)
// share: the monitor as the compositor shows it, and clicks on it, through scripts/lib/mutter-tool.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/text.h"

namespace kivo::testing {

// The whole monitor, into `png`, through a screen cast.
inline void gnome_screenshot(const std::filesystem::path& png) {
  run(std::string(std::getenv("KIVO_MUTTER_TOOL")) + " screenshot " + png.string());
}

// A left click at x, y of the monitor, by a pointer of its own (never a keyboard).
inline void gnome_click(int x, int y) {
  run(std::string(std::getenv("KIVO_MUTTER_TOOL")) + " click " + std::to_string(x) + " " + std::to_string(y));
}

}  // namespace kivo::testing
