// The Linux desktop entry point: picks the services of the session Kivo runs in and hands them
// to the application. The portable core never learns which implementation runs.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/config.h"
#include "lib/app.h"
#include "platform/linux/copy_only_keyboard.h"
#include "platform/linux/desktop_bound_hotkeys.h"
#include "platform/linux/evdev_key_monitor.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/portal_hotkeys.h"
#include "platform/linux/portal_keyboard.h"
#include "platform/linux/pulse_audio.h"
#include "platform/linux/relaunch.h"
#include "platform/linux/secret_credentials.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/linux/wayland_virtual_keyboard.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/xdg_login_item.h"
#include "platform/linux/xi2_key_monitor.h"
#include "platform/linux/xtest_keyboard.h"

namespace {

using namespace kivo::linux_desktop;

// One line per desktop service on standard error, naming what was picked and why, so that a
// user's report says which way each one went.
std::vector<std::string>& start_report() {
  static std::vector<std::string> lines;
  return lines;
}
void chose(std::string_view service, std::string_view what) {
  start_report().push_back("Kivo: " + std::string(service) + ": " + std::string(what));
}

const char* env_or(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? value : otherwise;
}

// The services whose implementation depends on the display server. The windows are GTK on X11
// in every session (XWayland on Wayland); what reaches the other applications differs: on X11 a
// grab, XInput2 and XTest; on Wayland only what the desktop offers (its portals, compositor
// protocols, the application's actions bound by the user).
struct DisplayServices {
  std::unique_ptr<kivo::Clipboard> clipboard;
  std::unique_ptr<kivo::Keyboard> keyboard;
  std::unique_ptr<kivo::Desktop> desktop;
  std::unique_ptr<kivo::Hotkeys> hotkeys;
  std::unique_ptr<kivo::KeyMonitor> key_monitor;
};

DisplayServices x11_services() {
  chose("shortcut", "X11 key grab");
  chose("lone key", "XInput2 raw key events");
  chose("typing", "XTest keystrokes");
  chose("clipboard", "X11 selection (GTK)");
  return {std::make_unique<GtkClipboardService>(), std::make_unique<XTestKeyboard>(), std::make_unique<X11Desktop>(),
          std::make_unique<X11Hotkeys>(), std::make_unique<XI2KeyMonitor>()};
}

// The desktop portals on the session bus and what they offer, read once at start.
struct Portals {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  portal::Offer offer = portal::probe(bus);
  Portals() = default;
  Portals(const Portals&) = delete;
  ~Portals() {
    if (bus) g_object_unref(bus);
  }
};

std::string current_desktop() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop ? desktop : "";
}

// The compositor's virtual keyboard where it offers one (wlroots compositors), on a connection
// of its own. Otherwise XTest keystrokes would reach XWayland's applications only, and report a
// paste that never happened in a native one: without a way of the desktop's own, results are
// copied only.
std::unique_ptr<kivo::Keyboard> wayland_keyboard(const Portals& portals, const LinuxSystem& system) {
  if (auto keyboard = WaylandVirtualKeyboard::on(WaylandConnection::open())) {
    chose("typing", "the compositor's virtual keyboard (zwp_virtual_keyboard_manager_v1)");
    return keyboard;
  }
  // Else the desktop's RemoteDesktop portal with a keyboard (GNOME, KDE Plasma): the user allows
  // it once in the desktop's dialog, asked at start.
  if (portals.bus && portals.offer.remote_desktop_version > 0 &&
      (portals.offer.remote_desktop_devices & portal::kKeyboardDevice)) {
    const auto data = system.app_data_dir(kivo::config::app_id);
    chose("typing", "RemoteDesktop portal version " + std::to_string(portals.offer.remote_desktop_version) +
                        " with a keyboard (the desktop asks the user)");
    return std::make_unique<PortalKeyboard>(portals.bus, portals.offer.remote_desktop_version,
                                            data ? std::optional(*data / "portal-restore-token") : std::nullopt);
  }
  chose("typing",
        "none: no virtual keyboard protocol, no RemoteDesktop portal with a keyboard; results are "
        "left on the clipboard");
  return std::make_unique<CopyOnlyKeyboard>();
}

// The compositor's data-control clipboard where it offers one (wlroots compositors): their
// XWayland hands the clipboard to Wayland applications only while an X window has the focus.
// Elsewhere the X clipboard, which the desktop's XWayland shares.
std::unique_ptr<kivo::Clipboard> wayland_clipboard() {
  if (auto clipboard = WaylandClipboard::on(WaylandConnection::open())) {
    chose("clipboard", "the compositor's data control (zwlr_data_control_manager_v1)");
    return clipboard;
  }
  chose("clipboard", "X11 selection (GTK), shared by XWayland");
  return std::make_unique<GtkClipboardService>();
}

// Monitors as XWayland shows them; the application in front from sway's IPC under sway.
std::unique_ptr<kivo::Desktop> wayland_desktop() {
  const char* sway = std::getenv("SWAYSOCK");
  return std::make_unique<WaylandDesktop>(sway ? sway : "");
}

// An X grab sees keys only while an XWayland window has the focus: the desktop's GlobalShortcuts
// portal binds the shortcut where it offers one (GNOME, KDE Plasma, Hyprland); elsewhere the
// user binds the application's actions.
std::unique_ptr<kivo::Hotkeys> wayland_hotkeys(const Portals& portals) {
  auto bound_by_user = std::make_unique<DesktopBoundHotkeys>(current_desktop(), kivo::config::app_id);
  if (portals.bus && portals.offer.global_shortcuts_version > 0) {
    chose("shortcut", "GlobalShortcuts portal version " + std::to_string(portals.offer.global_shortcuts_version) +
                          " (the application's actions if it fails)");
    return std::make_unique<PortalHotkeys>(portals.bus, KeyName{}, std::move(bound_by_user));
  }
  chose("shortcut", std::string("the application's actions, bound by the user in the desktop's settings (") +
                        (portals.bus ? "no GlobalShortcuts portal" : "no session bus") + ")");
  return bound_by_user;
}

// XInput2 raw events stop at XWayland's edge: the lone key is read from the keyboards themselves.
std::unique_ptr<kivo::KeyMonitor> wayland_key_monitor() {
  chose("lone key", "the keyboards' own devices (evdev)");
  return std::make_unique<EvdevKeyMonitor>();
}

DisplayServices wayland_services(const LinuxSystem& system) {
  const Portals portals;
  return {wayland_clipboard(), wayland_keyboard(portals, system), wayland_desktop(), wayland_hotkeys(portals),
          wayland_key_monitor()};
}

DisplayServices display_services(SessionKind kind, const LinuxSystem& system) {
  chose("session", std::string(kind == SessionKind::wayland ? "Wayland" : "X11") + " (XDG_SESSION_TYPE=" +
                       env_or("XDG_SESSION_TYPE", "unset") + ", WAYLAND_DISPLAY=" + env_or("WAYLAND_DISPLAY", "unset") +
                       "), desktop " + env_or("XDG_CURRENT_DESKTOP", "unnamed"));
  return kind == SessionKind::wayland ? wayland_services(system) : x11_services();
}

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
      std::cout << "Utilisation : kivo [--version | --help] ; sans option, Kivo démarre dans la barre d’état "
                   "(voir man kivo)."
                << std::endl;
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
  // window waking them costs more than it saves (about 130 ms of CPU a dictation). A GPU's
  // driver ignores it.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  setenv("LP_NUM_THREADS", "0", 0);
  int status = 0;
  std::optional<std::filesystem::path> relaunch;
  {
    LinuxSystem system;
    GtkShell shell(kivo::config::app_id);
    SecretCredentials credentials(kivo::config::app_id);
    PulseAudioInput audio;
    XdgLoginItem login_item(kivo::config::app_id, kivo::config::product_name);
    DisplayServices display = display_services(current_session_kind(), system);
    shell.set_start_report(std::exchange(start_report(), {}));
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
