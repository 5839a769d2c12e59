#pragma once
// The CLIPBOARD selection through GTK, which owns it for as long as the process runs.

#include "platform/clipboard.h"

namespace kivo::linux_desktop {

class GtkClipboardService final : public Clipboard {
 public:
  bool write_text(std::string_view text) override;
  std::optional<std::string> read_text() override;
};

}  // namespace kivo::linux_desktop
