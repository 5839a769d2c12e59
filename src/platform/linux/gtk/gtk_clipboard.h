#pragma once
// The CLIPBOARD selection through GTK, which owns it for as long as the process runs, and the
// PRIMARY selection, read only. As the owner it is asked for the text by each application that
// pastes it, and counts those requests.

#include <atomic>
#include <memory>

#include "platform/clipboard.h"

namespace kivo::linux_desktop {

class GtkClipboardService final : public Clipboard {
 public:
  bool write_text(std::string_view text) override;
  // Offers `kTransientHint` beside the text targets.
  bool write_transient_text(std::string_view text) override;
  std::optional<std::string> read_text() override;
  std::optional<std::string> read_selected_text() override;
  std::optional<uint64_t> reads_served() override { return reads_->load(); }

 private:
  bool offer(std::string_view text, bool transient);

  // Shared with the texts on offer, which GTK may keep past this object.
  std::shared_ptr<std::atomic<uint64_t>> reads_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace kivo::linux_desktop
