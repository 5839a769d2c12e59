#include "lib/delivery.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/unicode.h"

namespace kivo {

TextDelivery::TextDelivery(Clipboard& clipboard, Keyboard& keyboard, Shell& shell, DeliveryTiming timing)
    : clipboard_(clipboard), keyboard_(keyboard), shell_(shell), timing_(timing) {}

bool TextDelivery::write_clipboard(std::string_view text) { return clipboard_.write_text(text); }

std::optional<std::string> TextDelivery::read_clipboard() { return clipboard_.read_text(); }

bool TextDelivery::accessibility_trusted(bool prompt) { return keyboard_.accessibility_trusted(prompt); }

bool TextDelivery::send_command_key(char c, bool shift) {
  // One answer, from the main thread; shared so that a late answer finds it still alive.
  struct Reply {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<bool> posted;
  };
  auto reply = std::make_shared<Reply>();
  const auto deadline = std::chrono::steady_clock::now() + timing_.reply_limit;
  shell_.run_on_main([this, c, shift, reply] {
    keyboard_.post_shortcut(c, shift, [reply](bool ok) {
      {
        std::lock_guard lock(reply->mutex);
        if (reply->posted) return;
        reply->posted = ok;
      }
      reply->ready.notify_all();
    });
  });
  std::unique_lock lock(reply->mutex);
  while (!reply->posted) {
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (reply->ready.wait_until(lock, slice, [&] { return reply->posted.has_value(); })) break;
    if (quitting_() || std::chrono::steady_clock::now() >= deadline) {
      reply->posted = false;  // too late: whatever the main thread reports now is ignored
      return false;
    }
  }
  return *reply->posted;
}

bool TextDelivery::paste_clipboard(bool terminal) {
  if (!accessibility_trusted(false)) return false;
  std::this_thread::sleep_for(timing_.paste_settle);
  const std::optional<uint64_t> reads_before = clipboard_.reads_served();
  if (!send_command_key('v', terminal)) return false;
  if (!reads_before) return true;  // the desktop does not tell: the keystroke is all there is to go by
  // A pasting application asks for the text at once; a short wait, checked often, tells it.
  const auto deadline = std::chrono::steady_clock::now() + timing_.read_limit;
  for (;;) {
    const std::optional<uint64_t> reads = clipboard_.reads_served();
    if (reads && *reads > *reads_before) return true;
    if (quitting_() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::string> TextDelivery::capture_selection(bool terminal) {
  if (terminal) {
    std::optional<std::string> selected = clipboard_.read_selected_text();
    if (!selected || is_blank_unicode(*selected)) return std::nullopt;
    return selected;
  }
  if (!accessibility_trusted(false)) return std::nullopt;
  const std::optional<std::string> saved = read_clipboard();
  (void)write_clipboard(kClipboardMarker);
  if (!send_command_key('c')) {
    (void)write_clipboard(saved.value_or(""));
    return std::nullopt;
  }
  std::this_thread::sleep_for(timing_.copy_settle);
  std::optional<std::string> copied = read_clipboard();
  (void)write_clipboard(saved.value_or(""));  // the user's clipboard comes back whatever happened
  if (!copied || *copied == kClipboardMarker || is_blank_unicode(*copied)) return std::nullopt;
  return copied;
}

}  // namespace kivo
