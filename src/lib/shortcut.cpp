// The dictation trigger named by the `shortcut` setting, and saving the settings page.
#include "lib/app.h"
#include "common/accelerator.h"

namespace kivo {

namespace {
std::string refused(const std::string& why) { return "Raccourci impossible (" + why + "). Choisis une autre combinaison."; }
}  // namespace

std::expected<void, std::string> App::apply_shortcut(const std::string& shortcut) {
  platform_.hotkeys.unregister_all();
  if (shortcut.size() >= 5 && shortcut.starts_with("Solo:")) {
    solo_.set_solo_key(shortcut);
    return {};
  }
  solo_.set_solo_key(std::nullopt);
  const auto accelerator = parse_accelerator(shortcut);
  if (!accelerator) return std::unexpected(refused(accelerator.error()));
  if (auto registered = platform_.hotkeys.register_combination(*accelerator); !registered)
    return std::unexpected(refused(registered.error()));
  return {};
}

Answer App::save_settings(const Json& next_json) {
  Settings next = settings_from_json(next_json).value_or(Settings{});
  const Settings current = shared_.settings.copy();
  if (next.shortcut != current.shortcut) {
    if (auto armed = apply_shortcut(next.shortcut); !armed) {
      (void)apply_shortcut(current.shortcut);  // the old trigger comes back; nothing is stored
      return std::unexpected(Json(armed.error()));
    }
  }
  if (next.autostart != current.autostart) {
    if (next.autostart) platform_.login_item.enable();
    else platform_.login_item.disable();
  }
  // The page cannot change who is signed in.
  next.email = current.email;
  next.name = current.name;
  shared_.settings.replace(next);
  settings_store_.write_settings(next);
  return settings_to_json(next);
}

}  // namespace kivo
