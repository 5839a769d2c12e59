#include "lib/delivery.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/unicode.h"

namespace kivo {

namespace {

// Cut where only line breaks and blanks are left, at the first line break among them: "ls\n \n"
// gives "ls", "echo a \n" gives "echo a ", a line break inside the text stays.
std::string_view without_final_line_breaks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
  const std::size_t first_break = text.find_first_of("\r\n", last == std::string_view::npos ? 0 : last + 1);
  return first_break == std::string_view::npos ? text : text.substr(0, first_break);
}

}  // namespace

TextDelivery::TextDelivery(Clipboard& clipboard, Keyboard& keyboard, Shell& shell, DeliveryTiming timing)
    : clipboard_(clipboard), keyboard_(keyboard), shell_(shell), timing_(timing) {}

bool TextDelivery::write_clipboard(std::string_view text) {
  {
    std::lock_guard lock(written_mutex_);
    written_ = std::string(text);
  }
  // Not under the lock: off the main thread, the write waits for the main thread, which may be
  // writing too.
  return clipboard_.write_text(text);
}

std::optional<std::string> TextDelivery::read_clipboard() { return clipboard_.read_text(); }

bool TextDelivery::accessibility_trusted(bool prompt) { return keyboard_.accessibility_trusted(prompt); }

bool TextDelivery::send_command_key(char c, bool shift) { return post_command_key(c, shift, {}); }

bool TextDelivery::post_command_key(char c, bool shift, std::function<bool()> allowed) {
  // One answer, from the main thread; shared so that a late answer finds it still alive.
  struct Reply {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::optional<bool> posted;
  };
  auto reply = std::make_shared<Reply>();
  const auto deadline = std::chrono::steady_clock::now() + timing_.reply_limit;
  const auto answer = [reply](bool ok) {
    {
      std::lock_guard lock(reply->mutex);
      if (reply->posted) return;
      reply->posted = ok;
    }
    reply->ready.notify_all();
  };
  shell_.run_on_main([this, c, shift, answer, allowed = std::move(allowed)] {
    // Asked here, on the main thread, in the same turn as the keystroke: an answer taken any
    // earlier (before the paste's settle time) would be that much older.
    if (allowed && !allowed()) return answer(false);
    keyboard_.post_shortcut(c, shift, answer);
  });
  std::unique_lock lock(reply->mutex);
  if (!reply->ready.wait_until(lock, quitting_.get_token(), deadline, [&] { return reply->posted.has_value(); })) {
    reply->posted = false;  // too late: whatever the main thread reports now is ignored
    return false;
  }
  return *reply->posted;
}

bool TextDelivery::paste_clipboard(bool terminal, std::function<bool()> still_there) {
  if (terminal) {
    std::string written;
    {
      std::lock_guard lock(written_mutex_);
      written = written_;
    }
    const std::string_view kept = without_final_line_breaks(written);
    // Should the text with its line break stay on the clipboard, nothing is pasted.
    if (kept.size() != written.size() && !write_clipboard(kept)) return false;
  }
  if (!accessibility_trusted(false)) return false;
  std::this_thread::sleep_for(timing_.paste_settle);
  const std::optional<uint64_t> reads_before = clipboard_.reads_served();
  if (!post_command_key('v', terminal, std::move(still_there))) return false;
  if (!reads_before) return true;  // the desktop does not tell: the keystroke is all there is to go by
  // A pasting application asks for the text at once; the clipboard says so as it serves it.
  return clipboard_.wait_for_read_past(*reads_before, std::chrono::steady_clock::now() + timing_.read_limit,
                                       quitting_.get_token());
}

std::optional<std::string> TextDelivery::capture_selection(bool terminal) {
  if (terminal) {
    std::optional<std::string> selected = clipboard_.read_selected_text();
    if (!selected || is_blank_unicode(*selected)) return std::nullopt;
    return selected;
  }
  if (!accessibility_trusted(false)) return std::nullopt;
  // The marker and the user's clipboard put back are Kivo's passing business: marked so that
  // clipboard managers do not add them to the history (the user's text is there already).
  const std::optional<std::string> saved = read_clipboard();
  (void)clipboard_.write_transient_text(kClipboardMarker);
  if (!send_command_key('c')) {
    (void)clipboard_.write_transient_text(saved.value_or(""));
    return std::nullopt;
  }
  std::this_thread::sleep_for(timing_.copy_settle);
  std::optional<std::string> copied = read_clipboard();
  // The user's clipboard comes back whatever happened.
  (void)clipboard_.write_transient_text(saved.value_or(""));
  if (!copied || *copied == kClipboardMarker || is_blank_unicode(*copied)) return std::nullopt;
  return copied;
}

}  // namespace kivo
