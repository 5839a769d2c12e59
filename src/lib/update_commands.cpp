// The update commands: a fresh look at the feed each time, and an installation that ends with
// the application starting again from the new executable.
#include "lib/app.h"

namespace kivo {

namespace {

Answer failed(std::string text) { return std::unexpected(Json(std::move(text))); }

}  // namespace

Answer App::check_update() {
  auto updater = update::Updater::create(update_settings_);
  if (!updater) return failed(updater.error());
  auto offered = updater->check();
  if (!offered) return failed(offered.error());
  return *offered ? Json((*offered)->version) : Json(nullptr);
}

std::optional<Answer> App::install_update() {
  // Read before anything is replaced: once the file is renamed over, the system names the
  // running executable as deleted.
  const auto executable = platform_.system.executable_path();
  if (executable && running_from_image(executable->string())) return failed(kRunningFromImageText);

  auto updater = update::Updater::create(update_settings_);
  if (!updater) return failed(updater.error());
  auto offered = updater->check();
  if (!offered) return failed(offered.error());
  if (!*offered) return Json(nullptr);
  if (!executable) return failed("the running program's location cannot be determined");
  if (auto installed = updater->install(**offered, *executable); !installed) return failed(installed.error());

  relaunch_.replace(*executable);
  platform_.shell.run_on_main([this] { platform_.shell.exit(0); });
  return std::nullopt;
}

}  // namespace kivo
