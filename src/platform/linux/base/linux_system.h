#pragma once
// The process and the user's session on Linux: XDG folders, the running executable, and which
// display server the session runs.

#include <filesystem>
#include <optional>

#include "platform/system.h"

namespace kivo::linux_desktop {

// One of the user's XDG base folders from GLib's (`glib_dir`: g_get_user_data_dir(),
// g_get_user_config_dir()), when it is an absolute path; else `under_home` in the home folder
// (".local/share", ".config"). GLib hands on a relative $XDG_DATA_HOME or $XDG_CONFIG_HOME as it
// is, which the XDG rules say to ignore. Nothing without an absolute home folder.
std::optional<std::filesystem::path> xdg_base_dir(const char* glib_dir, const char* home,
                                                  const std::filesystem::path& under_home);

enum class SessionKind { x11, wayland };

// What the login manager says (XDG_SESSION_TYPE "x11" or "wayland"); where it says neither (a
// compositor started from a console reads "tty"), a Wayland session when a Wayland display is
// named (WAYLAND_DISPLAY), X11 otherwise.
SessionKind session_kind(const char* xdg_session_type, const char* wayland_display);
SessionKind current_session_kind();

class LinuxSystem final : public System {
 public:
  std::optional<std::filesystem::path> app_data_dir(std::string_view app_id) const override;
  std::optional<std::filesystem::path> executable_path() const override;
};

}  // namespace kivo::linux_desktop
