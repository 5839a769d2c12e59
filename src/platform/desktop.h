#pragma once
// Facts about the user's desktop and the programs it offers.
//
// Thread contract: main thread (they query the display server).

#include <functional>
#include <optional>
#include <string>

namespace kivo {

struct MonitorGeometry {
  // Physical pixels, and the scale factor from logical to physical.
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  // The strip at the monitor's top that the desktop keeps for itself (a top bar or panel, which
  // windows do not cover), in physical pixels; 0 where nothing is kept there.
  int top_reserved = 0;
};

// A cut-out in the top edge of the screen, which the island must sit around, told by the
// screen's top inset (the band it takes from the top), the screen's width and the free areas left
// and right of it, in logical pixels; all zero on screens without one. On macOS it is the camera
// housing of the laptop screens that have one (the "notch"): NSScreen's safeAreaInsets.top,
// frame.size.width and the widths of auxiliaryTopLeftArea and auxiliaryTopRightArea.
struct TopCutoutAreas {
  double top_inset = 0, frame_width = 0, left_area_width = 0, right_area_width = 0;
};

// The application in front, as far as a dictation cares.
struct FrontApplication {
  std::string name;  // localised, as its desktop entry gives it
  // A terminal emulator: Control+C there interrupts the program it runs, and it pastes with
  // Control+Shift+V.
  bool terminal = false;
  bool operator==(const FrontApplication&) const = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual std::optional<MonitorGeometry> primary_monitor() = 0;
  // `changed` is called on the main thread whenever `primary_monitor` may answer otherwise: a
  // monitor plugged in or out, a panel taking or giving back its strip of the screen.
  virtual void set_layout_listener(std::function<void()> changed) { (void)changed; }
  // Nothing where the main screen cannot be read.
  virtual std::optional<TopCutoutAreas> main_screen_top_cutout() = 0;
  // The application in front; nothing when there is none. Asked at each press, before the
  // microphone opens: it must answer at once.
  virtual std::optional<FrontApplication> front_application() = 0;
  // The window that has the keyboard focus, as a name that stays the same for as long as that
  // window lives and differs from every other window's (two answers compare equal only for the
  // same window), or "" when the focus is on no window. Nothing where the desktop cannot tell
  // which window is in front: there nothing is known of where keystrokes go. Asked at a
  // dictation's end and again before its text is pasted: it must answer at once.
  virtual std::optional<std::string> front_window() { return std::nullopt; }
  // Opens the desktop's settings for the microphone, when the desktop has such a program.
  virtual void open_microphone_settings() = 0;
  // Opens the desktop's settings for synthetic key presses, when it has such a program.
  virtual void open_accessibility_settings() = 0;
};

}  // namespace kivo
