#include "lib/settings_commands.h"

namespace kivo {

SettingsCommands::SettingsCommands(ShortcutBinding& shortcut, LoginItem& login_item,
                                   const SettingsStore& settings_store, Shared& shared)
    : shortcut_(shortcut), login_item_(login_item), settings_store_(settings_store), shared_(shared) {}

void SettingsCommands::save_settings(const Json& next, Reply reply) {
  saves_.push_back({next, std::move(reply)});
  if (saves_.size() == 1) save_first();
}

void SettingsCommands::save_first() {
  Settings next = settings_from_json(saves_.front().next).value_or(Settings{});
  const Settings current = shared_.settings.copy();
  if (next.shortcut == current.shortcut) {
    finish_first(store(std::move(next), current));
    return;
  }
  shortcut_.apply(next.shortcut, [this, next, current](std::expected<void, Failure> armed) {
    if (!armed) {
      // The old trigger comes back; nothing is stored.
      shortcut_.apply(current.shortcut, [](std::expected<void, Failure>) {});
      finish_first(std::unexpected(armed.error()));
      return;
    }
    finish_first(store(next, current));
  });
}

Answer SettingsCommands::store(Settings next, const Settings& current) {
  if (next.autostart != current.autostart) {
    if (next.autostart) login_item_.enable();
    else login_item_.disable();
  }
  // The page cannot change who is signed in. The identity is the one of this moment, not of
  // when the save began: a sign-in or sign-out may have finished while the desktop was asked.
  {
    std::lock_guard lock(shared_.settings.mutex);
    next.email = shared_.settings.value.email;
    next.name = shared_.settings.value.name;
    shared_.settings.value = next;
  }
  settings_store_.write_settings(next);
  return settings_to_json(next);
}

void SettingsCommands::finish_first(Answer answer) {
  Reply reply = std::move(saves_.front().reply);
  saves_.pop_front();
  reply(std::move(answer));
  if (!saves_.empty()) save_first();
}

}  // namespace kivo
