#pragma once
// The CLIPBOARD selection through GTK, which owns it for as long as the process runs, and the
// PRIMARY selection, read only. As the owner it is asked for the text by each application that
// pastes it, and counts those requests.

#include <memory>
#include <utility>

#include "platform/clipboard.h"
#include "platform/linux/base/served_reads.h"

namespace kivo::linux_desktop {

class GtkClipboardService final : public Clipboard {
 public:
  bool write_text(std::string_view text) override;
  // Offers `kTransientHint` beside the text targets.
  bool write_transient_text(std::string_view text) override;
  std::optional<std::string> read_text() override;
  std::optional<std::string> read_selected_text() override;
  std::optional<uint64_t> reads_served() override { return reads_->value(); }
  bool wait_for_read_past(uint64_t count, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop) override {
    return reads_->wait_past(count, deadline, std::move(stop));
  }

 private:
  bool offer(std::string_view text, bool transient);

  // Shared with the texts on offer, which GTK may keep past this object.
  std::shared_ptr<ServedReads> reads_ = std::make_shared<ServedReads>();
};

}  // namespace kivo::linux_desktop
