// The Linux desktop entry point: the services of the session Kivo runs in (display_services.h
// picks those that depend on the display server), the application they are handed to, and the
// relaunch after an update. The portable core never learns which implementation runs.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include "kivo/config.h"
#include "lib/app.h"
#include "platform/linux/base/linux_system.h"
#include "platform/linux/base/relaunch.h"
#include "platform/linux/display_services.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/main_texts.h"
#include "platform/linux/pulse/pulse_audio.h"
#include "platform/linux/secret/secret_credentials.h"
#include "platform/linux/xdg/xdg_login_item.h"

namespace {

using namespace kivo::linux_desktop;

// The two options a user or a packager tries first. They answer before anything starts: no
// display, bus or file is touched. Every other argument is ignored, as it always was (the D-Bus
// service passes one of its own).
std::optional<int> answer_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::cout << kivo::config::product_name << ' ' << kivo::config::version << std::endl;
      return 0;
    }
    if (arg == "--help") {
      std::cout << kUsageText << std::endl;
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = answer_option(argc, argv)) return *answered;
  // Set before WebKit starts its processes, which inherit them; a user's own choice is kept.
  // WebKit draws the pages with GL by default, through threads of the web process whose memory
  // grew with every dictation: the island's few small layers drawn in software look the same
  // and cost less memory and CPU. Without a GPU, Mesa's software GL, which still composes the
  // layers, splits each frame among as many threads as there are cores: for the island's small
  // window waking them costs more than it saves (docs/performance.md has what a dictation
  // costs either way). A GPU's driver ignores it.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  setenv("LP_NUM_THREADS", "0", 0);
  int status = 0;
  std::optional<std::filesystem::path> relaunch;
  {
    // Decided once: the shell and the display services are both told.
    const SessionKind session = current_session_kind();
    LinuxSystem system;
    GtkShell shell(kivo::config::app_id, session);
    SecretCredentials credentials(kivo::config::app_id);
    PulseAudioInput audio;
    XdgLoginItem login_item(kivo::config::app_id, kivo::config::product_name);
    DisplayServices display = display_services(session, system);
    shell.set_start_report(std::move(display.start_report));
    kivo::App app({shell, system, credentials, *display.clipboard, *display.keyboard, *display.desktop, audio,
                   *display.hotkeys, *display.key_monitor, login_item});
    status = app.run();
    relaunch = app.relaunch_target();
  }
  // Everything above is torn down first, so the new copy finds the single-instance name free
  // and does not hand over to a process that is going away.
  if (relaunch) return kivo::linux_desktop::relaunch(*relaunch);
  return status;
}
