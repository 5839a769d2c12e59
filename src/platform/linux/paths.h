#pragma once

#include <filesystem>
#include <optional>

#include "platform/system.h"

namespace kivo::linux_desktop {

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share (the XDG rule);
// nothing without a home directory.
std::optional<std::filesystem::path> xdg_data_home(const char* xdg_data_home_env, const char* home);

class LinuxSystem final : public System {
 public:
  std::optional<std::filesystem::path> app_data_dir(std::string_view app_id) const override;
  std::optional<std::filesystem::path> executable_path() const override;
};

}  // namespace kivo::linux_desktop
