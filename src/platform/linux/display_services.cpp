#include "platform/linux/display_services.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "kivo/config.h"
#include "platform/linux/base/copy_only_keyboard.h"
#include "platform/linux/evdev/evdev_key_monitor.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/portal/portal_hotkeys.h"
#include "platform/linux/portal/portal_keyboard.h"
#include "platform/linux/wayland/wayland_clipboard.h"
#include "platform/linux/wayland/wayland_desktop.h"
#include "platform/linux/wayland/wayland_virtual_keyboard.h"
#include "platform/linux/x11/x11_desktop.h"
#include "platform/linux/x11/x11_hotkeys.h"
#include "platform/linux/x11/xi2_key_monitor.h"
#include "platform/linux/x11/xtest_keyboard.h"
#include "platform/linux/xdg/desktop_bound_hotkeys.h"

namespace kivo::linux_desktop {

namespace {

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
  return std::make_unique<WaylandDesktop>(sway ? sway : "", std::make_unique<X11Desktop>());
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

}  // namespace

DisplayServices display_services(SessionKind kind, const LinuxSystem& system) {
  chose("session", std::string(kind == SessionKind::wayland ? "Wayland" : "X11") + " (XDG_SESSION_TYPE=" +
                       env_or("XDG_SESSION_TYPE", "unset") + ", WAYLAND_DISPLAY=" + env_or("WAYLAND_DISPLAY", "unset") +
                       "), desktop " + env_or("XDG_CURRENT_DESKTOP", "unnamed"));
  DisplayServices services = kind == SessionKind::wayland ? wayland_services(system) : x11_services();
  services.start_report = std::exchange(start_report(), {});
  return services;
}

}  // namespace kivo::linux_desktop
