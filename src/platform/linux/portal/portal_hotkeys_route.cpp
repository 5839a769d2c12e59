// What the settings page is told of the shortcut, and the desktop's own shortcut settings where
// the user gives the keys there.
#include <iostream>

#include "platform/linux/portal/portal_hotkeys.h"
#include "platform/linux/portal/portal_shortcut.h"
#include "platform/linux/portal/portal_texts.h"

namespace kivo::linux_desktop {

namespace {

using portal_shortcut::last_element;

// The desktops' shortcut settings programs, each with its argument for the keyboard page.
constexpr std::pair<const char*, const char*> kShortcutSettings[] = {
    {"systemsettings", "kcm_keys"}, {"kcmshell5", "kcm_keys"}, {"gnome-control-center", "keyboard"}};

bool shortcut_settings_installed() {
  if (GAppInfo* handler = g_app_info_get_default_for_uri_scheme("systemsettings")) {
    g_object_unref(handler);
    return true;
  }
  for (const auto& [program, page] : kShortcutSettings) {
    (void)page;
    if (gchar* path = g_find_program_in_path(program)) {
      g_free(path);
      return true;
    }
  }
  return false;
}

}  // namespace

ShortcutRoute PortalHotkeys::route() const {
  if (fallen_back_) return fallback_->route();
  if (!armed_ || !bound_) return {};
  ShortcutRoute route{bound_->description, {}, {}, {}};
  if (bound_->user_assigns) {
    if (bound_->description.empty()) route.user_hint = kAssignKeysHintText;
    if (shortcut_settings_installed()) route.settings_button = kShortcutSettingsButtonText;
  }
  return route;
}

// Where the desktop itself sends the user when it binds nothing: its shortcut settings at the
// component named after the session's token; the settings' keyboard page where that address is
// not understood.
bool PortalHotkeys::open_desktop_settings() {
  if (fallen_back_ || !bound_ || !bound_->user_assigns) return false;
  const std::string uri = "systemsettings://kcm_keys/" + last_element(bound_->session);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return true;
  std::cerr << "Kivo: shortcut: " << uri << " cannot be opened: " << error->message << std::endl;
  g_clear_error(&error);
  for (const auto& [program, page] : kShortcutSettings) {
    const char* argv[] = {program, page, nullptr};
    if (g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      &error))
      return true;
    g_clear_error(&error);
  }
  return false;
}

}  // namespace kivo::linux_desktop
