#pragma once
// Getting text into the application in front, and the selection out of it, through the two
// facilities every application shares: the clipboard and the paste/copy shortcuts.
//
// Thread contract: `send_command_key`, `paste_clipboard` and `capture_selection` block and must
// run off the main thread (each keystroke is one job handed to the main thread, whose answer
// they wait for); the others may run anywhere.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "platform/shell.h"

namespace kivo {

// Written before the copy shortcut, so that a clipboard the application left alone can be told
// from a fresh copy: U+2063, "kivo", U+2063.
inline constexpr std::string_view kClipboardMarker = "\u2063kivo\u2063";

struct DeliveryTiming {
  std::chrono::milliseconds copy_settle{180};
  std::chrono::milliseconds paste_settle{60};
  std::chrono::milliseconds reply_limit{2000};
  // Where the clipboard's owner is told who reads it, a paste counts only when the application
  // asked for the text within this long after the keystroke: one that ignored the keystroke
  // (no text field in focus, a shortcut of its own) leaves the text merely copied.
  std::chrono::milliseconds read_limit{1000};
};

class TextDelivery {
 public:
  TextDelivery(Clipboard& clipboard, Keyboard& keyboard, Shell& shell, DeliveryTiming timing = {});

  // The application is quitting and the main thread answers no more: the waits for it, those
  // under way and those to come, end at once, as failures, instead of at their limits. Any
  // thread.
  void give_up() { quitting_.request_stop(); }

  bool write_clipboard(std::string_view text);
  std::optional<std::string> read_clipboard();
  bool accessibility_trusted(bool prompt);
  // The shortcut modifier (and Shift, with `shift`) with `c`, posted by the main thread; true
  // only when that was done completely within the reply limit (a later report is ignored).
  bool send_command_key(char c, bool shift = false);
  // Pastes with the shortcut of the application in front (Control+Shift+V in a `terminal`); true
  // when the keystroke was posted and, where the desktop tells, the application read the text.
  //
  // In a terminal, a line break at the end of the text would run the command (where the shell
  // does not ask for bracketed paste: dash, busybox): the text last written is put back on the
  // clipboard without its final line breaks (and the blanks between and after them) before the
  // keystroke, and stays so, since the terminal reads the clipboard when it likes after the
  // keystroke and a later paste by hand must not run it either.
  //
  // With `still_there`, the keystroke is posted only if it answers true when its turn comes on
  // the main thread (the window the text is meant for is still the one in front); otherwise
  // nothing is posted and the text stays merely copied.
  bool paste_clipboard(bool terminal = false, std::function<bool()> still_there = {});
  // In a `terminal`, the copy shortcut would interrupt the program running there: the text it
  // shows selected is read from the desktop's selection instead, and the clipboard is left alone.
  std::optional<std::string> capture_selection(bool terminal = false);

 private:
  Clipboard& clipboard_;
  Keyboard& keyboard_;
  Shell& shell_;
  // `send_command_key`, posting nothing unless `allowed` (when given) answers true on the main
  // thread right before the keystroke.
  bool post_command_key(char c, bool shift, std::function<bool()> allowed);

  DeliveryTiming timing_;
  std::stop_source quitting_;
  std::mutex written_mutex_;
  std::string written_;  // the text last put on the clipboard
};

}  // namespace kivo
