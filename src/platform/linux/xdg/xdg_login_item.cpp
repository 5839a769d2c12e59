#include "platform/linux/xdg/xdg_login_item.h"

#include <glib.h>

#include <fstream>

#include "platform/linux/base/linux_system.h"

namespace kivo::linux_desktop {

namespace {

// An Exec value: quoted, with the characters the desktop entry format reserves escaped.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    if (c == '%') out += '%';  // a field code marker stands for itself when doubled
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string autostart_entry(const std::string& name, const std::string& executable) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec_quoted(executable) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

XdgLoginItem::XdgLoginItem(std::string app_id, std::string name) : app_id_(std::move(app_id)), name_(std::move(name)) {}

std::optional<std::filesystem::path> XdgLoginItem::entry_path() const {
  const auto base = xdg_base_dir(g_get_user_config_dir(), g_get_home_dir(), ".config");
  if (!base) return std::nullopt;
  return *base / "autostart" / (app_id_ + ".desktop");
}

void XdgLoginItem::enable() {
  const auto path = entry_path();
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!path || ec) return;  // nothing to point at: launch at login stays off, silently
  std::filesystem::create_directories(path->parent_path(), ec);
  std::ofstream(*path, std::ios::trunc) << autostart_entry(name_, exe.string());
}

void XdgLoginItem::disable() {
  std::error_code ec;
  if (const auto path = entry_path()) std::filesystem::remove(*path, ec);
}

}  // namespace kivo::linux_desktop
