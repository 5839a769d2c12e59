#pragma once
// The desktop's clipboard (on X11 the CLIPBOARD selection), plain text only.
//
// Thread contract: any thread. Off the main thread the call hands the work to the main thread
// and waits for it, so it must never be made from a job the main thread is waiting on.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kivo {

// Offered beside the text types of a transient text, with `kTransientHintValue` as its
// content: the convention KDE set for password managers, whose copies the clipboard managers
// that honour it keep out of their history.
inline constexpr std::string_view kTransientHint = "x-kde-passwordManagerHint";
inline constexpr std::string_view kTransientHintValue = "secret";

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces whatever the clipboard holds with this one text; false when it was refused.
  virtual bool write_text(std::string_view text) = 0;
  // The same for a text the clipboard holds only while Kivo works with it (the marker written
  // before the copy keystroke, the user's own clipboard put back after it): where the desktop
  // has a way to tell clipboard managers to keep such a text out of their history, it is marked
  // so (`kTransientHint`). Elsewhere it is written as any other.
  virtual bool write_transient_text(std::string_view text) { return write_text(text); }
  // The clipboard's text; nothing when it holds none (an image, nothing) or cannot be read.
  virtual std::optional<std::string> read_text() = 0;
  // The text selected last anywhere on the desktop (X11's PRIMARY selection, which terminals
  // fill by merely selecting); nothing when none is selected or the desktop keeps no such thing.
  virtual std::optional<std::string> read_selected_text() = 0;
  // How many times an application has asked for the text this process put on the clipboard,
  // counted since the process started; nothing where the desktop does not tell the owner of the
  // clipboard who reads it. Any thread, without waiting for the main thread.
  virtual std::optional<uint64_t> reads_served() { return std::nullopt; }
  // Waits until `reads_served()` is past `count` (an application asked for the text since it
  // was `count`), `deadline` has passed or `stop` is asked: whether it got past. The reads are
  // served on the main thread, so this is called on any other; false at once where the desktop
  // does not tell.
  virtual bool wait_for_read_past(uint64_t count, std::chrono::steady_clock::time_point deadline,
                                  std::stop_token stop) {
    (void)count, (void)deadline, (void)stop;
    return false;
  }
};

}  // namespace kivo
