#pragma once
// Saving the settings page: the new trigger armed first (and the old one kept when the desktop
// refuses it), launch at login switched, then the values kept and written.

#include <deque>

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

  // Main thread (it arms the trigger). Answers once the desktop has taken or refused a new
  // shortcut, which may be a later turn of the main loop; saves that come meanwhile wait their
  // turn, so that each starts from the settings the one before it left.
  void save_settings(const Json& next, Reply reply);

 private:
  struct Save {
    Json next;
    Reply reply;
  };
  void save_first();
  Answer store(Settings next, const Settings& current);
  void finish_first(Answer answer);

  std::deque<Save> saves_;
  ShortcutBinding& shortcut_;
  LoginItem& login_item_;
  const SettingsStore& settings_store_;
  Shared& shared_;
};

}  // namespace kivo
