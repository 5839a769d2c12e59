/*
 * Resolves the per-user data folder and the running binary's path, returning nothing on failure;
 * xdg_data_home picks the base from its arguments alone.
 */
#include "platform/linux/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kivo::linux_desktop {

std::optional<std::filesystem::path> xdg_data_home(const char* xdg, const char* home) {
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> LinuxSystem::app_data_dir(std::string_view app_id) const {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, so the password database supplies the directory; with no entry
  // there, only an absolute XDG_DATA_HOME can still give a result.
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
