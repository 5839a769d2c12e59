#include "platform/linux/base/linux_system.h"

#include <glib.h>

#include <cstdlib>
#include <string_view>

namespace kivo::linux_desktop {

std::optional<std::filesystem::path> xdg_base_dir(const char* glib_dir, const char* home,
                                                  const std::filesystem::path& under_home) {
  if (glib_dir && glib_dir[0] == '/') return std::filesystem::path(glib_dir);
  if (home && home[0] == '/') return std::filesystem::path(home) / under_home;
  return std::nullopt;
}

SessionKind session_kind(const char* type, const char* wayland_display) {
  const std::string_view said = type ? type : "";
  if (said == "wayland") return SessionKind::wayland;
  if (said == "x11") return SessionKind::x11;
  // "tty" (a compositor started from a console), "unspecified", or nothing at all.
  return wayland_display && *wayland_display ? SessionKind::wayland : SessionKind::x11;
}

SessionKind current_session_kind() {
  return session_kind(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
}

std::optional<std::filesystem::path> LinuxSystem::app_data_dir(std::string_view app_id) const {
  // GLib reads the environment once for the process (HOME, else the password database).
  auto base = xdg_base_dir(g_get_user_data_dir(), g_get_home_dir(), std::filesystem::path(".local") / "share");
  if (!base) return std::nullopt;
  return *base / std::string(app_id);
}

std::optional<std::filesystem::path> LinuxSystem::executable_path() const {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace kivo::linux_desktop
