#pragma once
// The desktop's clipboard (on X11 the CLIPBOARD selection), plain text only.
//
// Thread contract: any thread. Off the main thread the call hands the work to the main thread
// and waits for it, so it must never be made from a job the main thread is waiting on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces whatever the clipboard holds with this one text; false when it was refused.
  virtual bool write_text(std::string_view text) = 0;
  // The clipboard's text; nothing when it holds none (an image, nothing) or cannot be read.
  virtual std::optional<std::string> read_text() = 0;
  // The text selected last anywhere on the desktop (X11's PRIMARY selection, which terminals
  // fill by merely selecting); nothing when none is selected or the desktop keeps no such thing.
  virtual std::optional<std::string> read_selected_text() = 0;
  // How many times an application has asked for the text this process put on the clipboard,
  // counted since the process started; nothing where the desktop does not tell the owner of the
  // clipboard who reads it. Any thread, without waiting for the main thread.
  virtual std::optional<uint64_t> reads_served() { return std::nullopt; }
};

}  // namespace kivo
