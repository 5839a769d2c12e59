#pragma once
// Saving the settings page: the new trigger armed first (and the old one kept when the desktop
// refuses it), launch at login switched, then the values kept and written.

#include "common/json.h"
#include "lib/settings.h"
#include "lib/shared.h"
#include "lib/shortcut.h"
#include "platform/hotkeys.h"
#include "platform/shell.h"

namespace kivo {

class SettingsCommands {
 public:
  SettingsCommands(ShortcutBinding& shortcut, LoginItem& login_item, const SettingsStore& settings_store,
                   Shared& shared);

  // Main thread (it arms the trigger).
  Answer save_settings(const Json& next);

 private:
  ShortcutBinding& shortcut_;
  LoginItem& login_item_;
  const SettingsStore& settings_store_;
  Shared& shared_;
};

}  // namespace kivo
