// The Linux desktop entry point: picks the services of the session Kivo runs in and hands them
// to the application. The portable core never learns which implementation runs.
#include <memory>

#include "kivo/config.h"
#include "lib/app.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/portal_hotkeys.h"
#include "platform/linux/portal_keyboard.h"
#include "platform/linux/pulse_audio.h"
#include "platform/linux/relaunch.h"
#include "platform/linux/secret_credentials.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/xdg_login_item.h"
#include "platform/linux/xi2_key_monitor.h"
#include "platform/linux/xtest_keyboard.h"

namespace {

using namespace kivo::linux_desktop;

// The services whose implementation depends on the display server. The windows are GTK on X11
// in every session (XWayland on Wayland), so today the X11 services serve both kinds of session;
// a Wayland session is where the desktop's own interfaces (portals, compositor protocols) will
// take over, one service at a time.
struct DisplayServices {
  std::unique_ptr<kivo::Keyboard> keyboard;
  std::unique_ptr<kivo::Desktop> desktop;
  std::unique_ptr<kivo::Hotkeys> hotkeys;
  std::unique_ptr<kivo::KeyMonitor> key_monitor;
};

DisplayServices x11_services() {
  return {std::make_unique<XTestKeyboard>(), std::make_unique<X11Desktop>(), std::make_unique<X11Hotkeys>(),
          std::make_unique<XI2KeyMonitor>()};
}

// On Wayland, the desktop's portals where it offers them: the shortcut bound by the desktop,
// and key presses through a remote desktop session with the keyboard.
DisplayServices wayland_services(const LinuxSystem& system) {
  DisplayServices services = x11_services();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return services;
  const portal::Offer offer = portal::probe(bus);
  if (offer.global_shortcuts_version > 0) services.hotkeys = std::make_unique<PortalHotkeys>(bus);
  if (offer.remote_desktop_version > 0 && (offer.remote_desktop_devices & portal::kKeyboardDevice)) {
    auto data = system.app_data_dir(kivo::config::app_id);
    services.keyboard = std::make_unique<PortalKeyboard>(
        bus, offer.remote_desktop_version, data ? std::optional(*data / "portal-restore-token") : std::nullopt);
  }
  g_object_unref(bus);
  return services;
}

DisplayServices display_services(SessionKind kind, const LinuxSystem& system) {
  if (kind == SessionKind::wayland) return wayland_services(system);
  return x11_services();
}

}  // namespace

int main() {
  int status = 0;
  std::optional<std::filesystem::path> relaunch;
  {
    LinuxSystem system;
    GtkShell shell(kivo::config::app_id);
    SecretCredentials credentials(kivo::config::app_id);
    GtkClipboardService clipboard;
    PulseAudioInput audio;
    XdgLoginItem login_item(kivo::config::app_id, kivo::config::product_name);
    DisplayServices display = display_services(current_session_kind(), system);
    kivo::App app({shell, system, credentials, clipboard, *display.keyboard, *display.desktop, audio, *display.hotkeys,
                   *display.key_monitor, login_item});
    status = app.run();
    relaunch = app.relaunch_target();
  }
  // Everything above is torn down first, so the new copy finds the single-instance name free
  // and does not hand over to a process that is going away.
  if (relaunch) return kivo::linux_desktop::relaunch(*relaunch);
  return status;
}
