#pragma once
// The update commands: a fresh look at the feed each time, and an installation that ends with
// the application starting again from the new executable. They run on the task pool.

#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/shared.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "update/updater.h"

namespace kivo {

// True when the executable runs from a mounted disk image or a translocated copy, where an
// update could not replace it.
bool running_from_image(std::string_view executable_path);

class UpdateCommands {
 public:
  UpdateCommands(update::UpdaterSettings settings, System& system, Shell& shell);

  Answer check_update();
  // Nothing once the update is installed: the application is then restarting.
  std::optional<Answer> install_update();

  // The executable to start in place of this process once the event loop has ended, after an
  // update was installed. Any thread.
  std::optional<std::filesystem::path> relaunch_target() { return relaunch_.copy(); }

 private:
  update::UpdaterSettings settings_;
  System& system_;
  Shell& shell_;
  Locked<std::optional<std::filesystem::path>> relaunch_;
};

}  // namespace kivo
