#pragma once
// Facts about the user's desktop and the programs it offers.
//
// Thread contract: every call on the main thread (they query the display server, whose
// connection lives there), and each answers promptly: nothing here waits for the user, and a
// question put to another program (a compositor's IPC) is given a fraction of a second. A
// desktop that cannot tell something answers nothing, or the default the call names: never a
// guess.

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

// A cut-out in the top edge of the screen (the camera housing some laptop screens have), which
// the island must sit around, in logical pixels: `top_inset`, the band the cut-out takes from
// the top of the screen; `frame_width`, the whole screen's width; and the widths of the usable
// areas left and right of the cut-out, so that the cut-out's own width is what remains. All zero
// on a screen without one, and where the desktop tells of none.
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
  // The monitor the island goes on: the one the desktop calls primary, else the first it lists.
  // Nothing when the display has no monitor it can describe.
  virtual std::optional<MonitorGeometry> primary_monitor() = 0;
  // `changed` is called on the main thread whenever `primary_monitor` may answer otherwise: a
  // monitor plugged in or out, a panel taking or giving back its strip of the screen. Where the
  // desktop never tells of such changes, it is never called and the first answer stands.
  virtual void set_layout_listener(std::function<void()> changed) { (void)changed; }
  // The cut-out of the screen `primary_monitor` describes; all zeros where it has none or the
  // desktop tells of none. Nothing where that screen cannot be read.
  virtual std::optional<TopCutoutAreas> main_screen_top_cutout() = 0;
  // The application in front; nothing when there is none or the desktop does not say which it
  // is. Asked at each press, before the microphone opens: it must answer at once.
  virtual std::optional<FrontApplication> front_application() = 0;
  // The window that has the keyboard focus, as a name that stays the same for as long as that
  // window lives and differs from every other window's (two answers compare equal only for the
  // same window), or "" when the focus is on no window. Nothing where the desktop cannot tell
  // which window is in front: there nothing is known of where keystrokes go. Asked at a
  // dictation's end and again before its text is pasted: it must answer at once.
  virtual std::optional<std::string> front_window() { return std::nullopt; }
  // Starts the desktop's settings for the microphone (its sound settings, or the pane where it
  // keeps the microphone permission, where it has one) and returns without waiting for them.
  // Nothing happens where the desktop has no such program.
  virtual void open_microphone_settings() = 0;
  // The same for the permission to send synthetic key presses to other applications, where the
  // desktop keeps one; nothing happens where nothing needs granting.
  virtual void open_accessibility_settings() = 0;
};

}  // namespace kivo
