#include "lib/settings_commands.h"

namespace kivo {

SettingsCommands::SettingsCommands(ShortcutBinding& shortcut, LoginItem& login_item,
                                   const SettingsStore& settings_store, Shared& shared)
    : shortcut_(shortcut), login_item_(login_item), settings_store_(settings_store), shared_(shared) {}

Answer SettingsCommands::save_settings(const Json& next_json) {
  Settings next = settings_from_json(next_json).value_or(Settings{});
  const Settings current = shared_.settings.copy();
  if (next.shortcut != current.shortcut) {
    if (auto armed = shortcut_.apply(next.shortcut); !armed) {
      (void)shortcut_.apply(current.shortcut);  // the old trigger comes back; nothing is stored
      return std::unexpected(armed.error());
    }
  }
  if (next.autostart != current.autostart) {
    if (next.autostart) login_item_.enable();
    else login_item_.disable();
  }
  // The page cannot change who is signed in.
  next.email = current.email;
  next.name = current.name;
  shared_.settings.replace(next);
  settings_store_.write_settings(next);
  return settings_to_json(next);
}

}  // namespace kivo
