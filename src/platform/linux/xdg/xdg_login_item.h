#pragma once
// Launch at login on freedesktop.org desktops: an autostart entry in the user's configuration.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/hotkeys.h"

namespace kivo::linux_desktop {

class XdgLoginItem final : public LoginItem {
 public:
  XdgLoginItem(std::string app_id, std::string name);
  void enable() override;
  void disable() override;

  // $XDG_CONFIG_HOME/autostart/<app id>.desktop (or under ~/.config).
  std::optional<std::filesystem::path> entry_path() const;

 private:
  std::string app_id_, name_;
};

// The desktop entry that starts `executable` with no argument.
std::string autostart_entry(const std::string& name, const std::string& executable);

}  // namespace kivo::linux_desktop
