#include "platform/linux/base/linux_system.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace kivo::linux_desktop {

std::optional<std::filesystem::path> xdg_data_home(const char* xdg, const char* home) {
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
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
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  auto base = xdg_data_home(std::getenv("XDG_DATA_HOME"), home);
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
