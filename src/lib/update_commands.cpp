/*
 * Both commands build their own updater from the stored settings and hand its failures back as the
 * answer. Installing checks the feed again instead of relying on an earlier check, then records
 * the executable and asks the main thread to exit.
 */
#include "lib/update_commands.h"

#include "lib/texts.h"
#include "update/failure_texts.h"

namespace kivo {

namespace {

Answer failed(Failure failure) { return std::unexpected(std::move(failure)); }

}  // namespace

bool running_from_image(std::string_view path) {
  // The first test holds only at the start, the second anywhere: "/Volumes/Kivo/Kivo.app" matches,
  // "/Applications/Kivo.app" does not.
  return path.starts_with("/Volumes/") || path.find("/AppTranslocation/") != std::string_view::npos;
}

UpdateCommands::UpdateCommands(update::UpdaterSettings settings, System& system, Shell& shell)
    : settings_(std::move(settings)), system_(system), shell_(shell) {}

Answer UpdateCommands::check_update() {
  auto updater = update::Updater::create(settings_);
  if (!updater) return failed(updater.error());
  auto offered = updater->check();
  if (!offered) return failed(offered.error());
  // Two levels: the outer one failed above, the inner one is empty when there is no update, which
  // answers null.
  return *offered ? Json((*offered)->version) : Json(nullptr);
}

std::optional<Answer> UpdateCommands::install_update() {
  // Read before anything is replaced: once the file is renamed over, the system names the
  // running executable as deleted.
  const auto executable = system_.executable_path();
  if (executable && running_from_image(executable->string())) return failed(Failure::user_only(kRunningFromImageText));

  auto updater = update::Updater::create(settings_);
  if (!updater) return failed(updater.error());
  auto offered = updater->check();
  if (!offered) return failed(offered.error());
  if (!*offered) return Json(nullptr);
  // Tested only now, so an unknown location is no failure when there is nothing to install.
  if (!executable)
    return failed(Failure{update::kLocationUnknownText, "the running program's location cannot be determined"});
  if (auto installed = updater->install(**offered, *executable); !installed) return failed(installed.error());

  // Stored before the exit is queued, so relaunch_target() already has the path when the event
  // loop ends.
  relaunch_.replace(*executable);
  shell_.run_on_main([this] { shell_.exit(0); });
  return std::nullopt;
}

}  // namespace kivo
