#include "platform/linux/x11/x11_desktop.h"

#include "platform/linux/base/desktop_entries.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <set>
#include <string_view>
#include <vector>

namespace kivo::linux_desktop {

namespace {

// The window manager's record of the active window: 0 when no window is active, nothing when
// the window manager keeps no such record.
std::optional<Window> active_window_property(Display* dpy) {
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
  return w;
}

std::optional<Window> active_window(Display* dpy) {
  const auto w = active_window_property(dpy);
  return w && *w ? w : std::nullopt;
}

}  // namespace

X11Desktop::X11Desktop() { read_desktop_entries_when_idle(); }

X11Desktop::~X11Desktop() {
  if (layout_idle_) g_source_remove(layout_idle_);
  if (!following_) return;
  if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, this);
  if (GdkWindow* root = gdk_get_default_root_window()) gdk_window_remove_filter(root, root_filter, this);
}

void X11Desktop::set_layout_listener(std::function<void()> changed) {
  layout_changed_ = std::move(changed);
  GdkScreen* screen = gdk_screen_get_default();
  GdkWindow* root = gdk_get_default_root_window();
  if (following_ || !screen || !root || !GDK_IS_X11_WINDOW(root)) return;
  following_ = true;
  g_signal_connect_swapped(screen, "monitors-changed", G_CALLBACK(+[](X11Desktop* self) { self->layout_changed(); }),
                           this);
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, root_filter, this);
}

GdkFilterReturn X11Desktop::root_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* event = static_cast<XEvent*>(xevent);
  if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  // GDK keeps the names of the atoms it has seen: no round trip for each of the root window's
  // many property changes.
  GdkDisplay* display = gdk_x11_lookup_xdisplay(event->xproperty.display);
  const gchar* name = display ? gdk_x11_get_xatom_name_for_display(display, event->xproperty.atom) : nullptr;
  if (name && (std::string_view(name) == "_NET_WORKAREA" || std::string_view(name).starts_with("_GTK_WORKAREAS_D")))
    static_cast<X11Desktop*>(data)->layout_changed();
  return GDK_FILTER_CONTINUE;
}

// Several properties change together (one per workspace, then the whole): told once, when they
// have.
void X11Desktop::layout_changed() {
  if (layout_idle_ || !layout_changed_) return;
  layout_idle_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<X11Desktop*>(data);
        self->layout_idle_ = 0;
        if (self->layout_changed_) self->layout_changed_();
        return G_SOURCE_REMOVE;
      },
      this);
}

std::optional<MonitorGeometry> X11Desktop::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);  // logical pixels
  const int s = gdk_monitor_get_scale_factor(monitor);
  // The work area is what the desktop leaves to windows (from _GTK_WORKAREAS or _NET_WORKAREA):
  // one that starts lower than the monitor has a top bar above it. A strip of half the monitor
  // or more is no bar but a work area out of step with the monitors; it is ignored.
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  const int reserved = work.y - r.y;
  const int top = reserved > 0 && reserved < r.height / 2 ? reserved : 0;
  return MonitorGeometry{r.x * s, r.y * s, r.width * s, r.height * s, static_cast<double>(s), top * s};
}

std::optional<TopCutoutAreas> X11Desktop::main_screen_top_cutout() {
  // Screens here have nothing cut into their top edge (X11 tells of none).
  return TopCutoutAreas{};
}

std::optional<FrontApplication> X11Desktop::front_application() {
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
  return application_for(*wm_class, wm_instance.value_or(""));
}

std::optional<std::string> X11Desktop::front_window() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  // A window's id is its own while it lives: the one the window manager made active.
  const auto w = active_window_property(GDK_DISPLAY_XDISPLAY(display));
  if (!w) return std::nullopt;
  return *w ? std::to_string(*w) : std::string();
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
