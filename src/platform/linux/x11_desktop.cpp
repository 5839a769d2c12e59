#include "platform/linux/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <vector>

namespace kivo::linux_desktop {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

std::optional<Window> active_window(Display* dpy) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                         &data) != Success ||
      !data || n == 0) {
    if (data) XFree(data);
    return std::nullopt;
  }
  const Window w = *reinterpret_cast<Window*>(data);
  XFree(data);
  return w ? std::optional(w) : std::nullopt;
}

}  // namespace

std::optional<MonitorGeometry> X11Desktop::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);  // logical pixels
  const int s = gdk_monitor_get_scale_factor(monitor);
  return MonitorGeometry{r.x * s, r.y * s, r.width * s, r.height * s, static_cast<double>(s)};
}

std::optional<TopCutoutAreas> X11Desktop::main_screen_top_cutout() {
  // Screens here have nothing cut into their top edge (X11 tells of none).
  return TopCutoutAreas{};
}

std::string application_name_for(const std::string& wm_class, const std::string& wm_instance) {
  std::string name = wm_class;
  GList* apps = g_app_info_get_all();
  const std::string klass = lower(wm_class), instance = lower(wm_instance);
  for (GList* l = apps; l; l = l->next) {
    if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(l->data);
    const char* startup = g_desktop_app_info_get_startup_wm_class(info);
    std::string id = g_app_info_get_id(G_APP_INFO(info)) ? g_app_info_get_id(G_APP_INFO(info)) : "";
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    id = lower(id);
    const bool match = (startup && lower(startup) == klass) || id == klass || id == instance ||
                       (!klass.empty() && id.ends_with("." + klass));
    if (match) {
      name = g_app_info_get_name(G_APP_INFO(info));  // localised by the entry
      break;
    }
  }
  g_list_free_full(apps, g_object_unref);
  return name;
}

std::optional<std::string> X11Desktop::front_application_name() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  // The active window belongs to another client and may vanish between two requests: trap.
  gdk_x11_display_error_trap_push(display);
  std::optional<std::string> wm_class, wm_instance;
  if (const auto w = active_window(dpy)) {
    XClassHint hint{};
    if (XGetClassHint(dpy, *w, &hint)) {
      if (hint.res_class) wm_class = hint.res_class;
      if (hint.res_name) wm_instance = hint.res_name;
      if (hint.res_class) XFree(hint.res_class);
      if (hint.res_name) XFree(hint.res_name);
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!wm_class || wm_class->empty()) return std::nullopt;
  return application_name_for(*wm_class, wm_instance.value_or(""));
}

void X11Desktop::open_microphone_settings() {
  // Fixed programs with fixed arguments, the first one installed.
  const std::vector<std::vector<const char*>> candidates = {
      {"gnome-control-center", "sound", nullptr},
      {"pavucontrol", "--tab=4", nullptr},
      {"systemsettings", "kcm_pulseaudio", nullptr},
  };
  for (const auto& argv : candidates) {
    gchar* path = g_find_program_in_path(argv[0]);
    if (!path) continue;
    g_free(path);
    g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                  nullptr, nullptr, nullptr);  // a program that fails to start concerns nobody
    return;
  }
}

void X11Desktop::open_accessibility_settings() {
  // On X11 nothing needs granting for synthetic key presses: there is no pane to open.
}

}  // namespace kivo::linux_desktop
