#include "platform/linux/gtk/gtk_shell.h"

#include <glib-unix.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <utility>

#include "common/assets.h"
#include "platform/linux/base/main_thread.h"
#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/page_bridge.h"
#include "platform/linux/gtk/x11_window_hints.h"

namespace kivo::linux_desktop {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // The application's windows only ever show the application's own pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_asset_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  return w->shell->close_requested(w->spec.label) ? TRUE : FALSE;
}

void make_transparent(GtkWidget* window, WebKitWebView* view) {
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

// The window and its view in the page's background until the page draws: GTK would paint the
// window in its theme's light grey, and WebKit the view in white, for as long as the web process
// takes to draw the page's first frame (seconds, at a first start).
void paint_background(GtkWidget* window, WebKitWebView* view, uint32_t rgb) {
  const GdkRGBA colour = {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &colour);
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", rgb & 0xffffff);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The area as a region: the box, with its bottom corners rounded one row of pixels at a time.
cairo_region_t* region_of(const std::optional<DrawnArea>& area) {
  cairo_region_t* region = cairo_region_create();
  if (!area || area->width <= 0 || area->height <= 0) return region;
  const int r = std::clamp(area->bottom_radius, 0, std::min(area->width / 2, area->height));
  const cairo_rectangle_int_t upper{area->x, area->y, area->width, area->height - r};
  cairo_region_union_rectangle(region, &upper);
  for (int row = 0; row < r; ++row) {
    // The row's middle, measured down from the corners' centres.
    const double dy = row + 0.5;
    const int inset = static_cast<int>(std::lround(r - std::sqrt(double(r) * r - dy * dy)));
    const cairo_rectangle_int_t line{area->x + inset, area->y + area->height - r + row, area->width - 2 * inset, 1};
    if (line.width > 0) cairo_region_union_rectangle(region, &line);
  }
  return region;
}

}  // namespace

GtkShell::GtkShell(std::string app_id, SessionKind session) : app_id_(std::move(app_id)), session_(session) {}

GtkShell::~GtkShell() {
  tray_.reset();
  if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, this);
  if (remote_context_) g_object_unref(remote_context_);
  // Destroying a window may call back into `forget`: empty the table first.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, w] : windows)
    if (w->window) gtk_widget_destroy(w->window);
  if (app_) g_object_unref(app_);
}

std::expected<int, std::string> GtkShell::run(const std::vector<WindowSpec>& windows, ShellHooks hooks) {
  specs_ = windows;
  hooks_ = std::move(hooks);

  // The application draws on X11: its global shortcuts, key synthesis and window placement
  // depend on it, and XWayland provides it on Wayland sessions.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("impossible d’ouvrir l’écran X") + (display ? std::string(" ") + display : ""));
  }

  app_ = gtk_application_new(app_id_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  export_dictation_actions();

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string message = error ? error->message : "enregistrement impossible";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  if (g_application_get_is_remote(G_APPLICATION(app_))) {
    // Another copy runs: `run` forwards the activation to it and returns at once.
    g_application_run(G_APPLICATION(app_), 0, nullptr);
    return 0;
  }
  if (!g_application_get_dbus_connection(G_APPLICATION(app_))) {
    // No session bus, so GApplication cannot tell whether another copy runs.
    GdkDisplay* display = gdk_display_get_default();
    instance_ = std::make_unique<InstanceSocket>(app_id_, display ? gdk_display_get_name(display) : "");
    const auto role = instance_->claim([this] { g_application_activate(G_APPLICATION(app_)); });
    if (role == InstanceSocket::Role::handed_over) return 0;
    // Unavailable (should not happen): run anyway rather than not at all.
  }
  for (const std::string& line : start_report_) std::cerr << line << '\n';
  std::cerr.flush();

  // The session ending (SIGTERM) or Control+C in a terminal (SIGINT) is a quit like the tray's,
  // with its status 0, not a death in the middle of whatever was running.
  guint signal_sources[2] = {};
  int index = 0;
  for (int signal : {SIGTERM, SIGINT}) {
    signal_sources[index++] = g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkShell*>(data);
          if (self->hooks_.on_quit_requested) self->hooks_.on_quit_requested();
          else self->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  // The application lives in the tray: no window keeps it alive, only an explicit exit ends it.
  g_application_hold(G_APPLICATION(app_));
  const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  mark_main_loop_ended();
  for (guint source : signal_sources) g_source_remove(source);
  return exit_status_ != 0 ? exit_status_ : status;
}

// The trigger as actions on the application's bus name, so that a key bound in the desktop's own
// settings or in the compositor's configuration can drive a dictation where no global grab
// reaches every application (Wayland sessions):
//   gapplication action <app id> dictation-press
void GtkShell::export_dictation_actions() {
  struct Entry {
    const char* name;
    DictationAction action;
  };
  static constexpr Entry entries[] = {{"dictation-press", DictationAction::press},
                                      {"dictation-release", DictationAction::release},
                                      {"dictation-toggle", DictationAction::toggle}};
  for (const Entry& entry : entries) {
    GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
    g_object_set_data(G_OBJECT(action), "kivo-dictation-action", GINT_TO_POINTER(static_cast<int>(entry.action)));
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       // Before the windows and the application's state exist there is nothing
                       // to start.
                       if (!self->started_ || !self->hooks_.on_dictation_action) return;
                       const int value = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(action), "kivo-dictation-action"));
                       self->hooks_.on_dictation_action(static_cast<DictationAction>(value));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
}

void GtkShell::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->started_) {
    if (self->hooks_.on_second_launch) self->hooks_.on_second_launch();
    return;
  }
  self->started_ = true;
  auto fatal = [self](const std::string& what) {
    std::cerr << "Kivo : erreur fatale : " << what << std::endl;
    self->exit(1);
  };
  if (auto created = self->create_windows(); !created) return fatal(created.error());
  if (self->hooks_.on_setup) {
    if (auto ok = self->hooks_.on_setup(); !ok) return fatal(ok.error());
  }
}

std::expected<void, std::string> GtkShell::create_windows() {
  set_default_icon();
  // A focused text field's caret stays still: WebKit redraws a page with a blinking caret at the
  // display's rate, for as long as the field keeps the focus (GTK's own fields stop blinking after
  // a few seconds), so the sign-in window left open in front kept the web process drawing some 40
  // frames a second. Set before WebKit first reads the desktop's settings, which it does once.
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_set(settings, "gtk-cursor-blink", FALSE, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  register_asset_scheme(context);
  // The application's pages load once each from the compiled-in assets and never navigate: a
  // memory cache of resources and of pages left behind would only hold memory for good. (Remote
  // content has a context of its own, with WebKit's default cache.)
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // A compositing manager may start or stop at any time (a desktop's effects switched on or off).
  g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(on_composited_changed), this);

  // In the order given, the hidden main window first. Built after the island, whose page would
  // then start loading 6 ms sooner, it cost 9.5 MiB more at rest: a view made related to one
  // whose web process already runs seems to get a page of its own there at once.
  WebKitWebView* first_view = nullptr;
  for (const WindowSpec& spec : specs_) {
    // Each view has a content manager of its own, so the bridge knows which page spoke. The
    // application's own windows share one web process.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = first_view ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view,
                                                           "user-content-manager", content, nullptr))
                            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                           "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (!first_view) first_view = view;
    if (spec.bridge) {
      install_bridge(view, [this](const std::string& name, const Json& args, Reply reply) {
        on_command_from_page(name, args, std::move(reply));
      });
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    auto w = make_window(spec, view);
    if (!w) return std::unexpected("fenêtre « " + spec.label + " » impossible à créer");
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
    // A window that starts hidden (the main window of a signed-in user, who may never open it)
    // loads its page when it is first mapped: until then it costs the web process no page, no
    // script and no layout, and the start does not wait behind it.
    if (spec.visible) {
      load_page(*w);
      gtk_widget_show(w->window);
    } else {
      w->page_on_map = g_signal_connect(w->window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                          auto* win = static_cast<Window*>(data);
                                          win->shell->load_page(*win);
                                        }),
                                        w.get());
    }
    windows_.emplace(spec.label, std::move(w));
  }
  return {};
}

void GtkShell::load_page(Window& w) {
  if (w.page_on_map) g_signal_handler_disconnect(w.window, std::exchange(w.page_on_map, 0));
  webkit_web_view_load_uri(w.view, asset_uri(w.spec.page).c_str());
}

std::unique_ptr<GtkShell::Window> GtkShell::make_window(const WindowSpec& spec, WebKitWebView* view) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->spec = spec;
  w->view = view;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w->window) return nullptr;
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_application(win, app_);
  if (!spec.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view));

  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_default_size(win, spec.width, spec.height);
  gtk_window_set_role(win, spec.label.c_str());
  // A window GTK considers non-resizable takes its content's natural size, which for a web
  // view has nothing to do with the page; fixing the size through the hints keeps the size
  // asked for and still tells the window manager not to resize it.
  GdkGeometry geometry{};
  if (!spec.resizable) {
    geometry.min_width = geometry.max_width = spec.width;
    geometry.min_height = geometry.max_height = spec.height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  } else if (spec.min_size) {
    geometry.min_width = spec.min_size->first;
    geometry.min_height = spec.min_size->second;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_deletable(win, spec.closable);
  gtk_window_set_decorated(win, spec.decorations);
  gtk_window_set_focus_on_map(win, spec.focus_on_show);
  gtk_window_set_accept_focus(win, spec.focusable);
  gtk_window_set_keep_above(win, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
  if (spec.all_workspaces) gtk_window_stick(win);
  if (spec.transparent) make_transparent(w->window, view);
  else if (spec.background) paint_background(w->window, view, *spec.background);
  if (spec.centred) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  else gtk_window_move(win, spec.x, spec.y);

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(w->window);
  if (!spec.shadow) x11_drop_shadow(w->window);
  // A Wayland compositor managing X windows puts an ordinary one where it likes (sway: centred
  // on the screen, as a floating window) and on one workspace. An override-redirect window is
  // left alone: it stays where it is moved, above the managed windows, on every workspace, and
  // never receives the focus. It must be set before the window is first shown.
  if (spec.overlay && session_ == SessionKind::wayland)
    gdk_window_set_override_redirect(gtk_widget_get_window(w->window), TRUE);
  fit_to_screen(*w);
  // Whatever destroys a window (the remote one's close, a window manager's doing), nothing may
  // reach it afterwards: operations on its label find nothing.
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->shell->forget(win->spec.label);
                   }),
                   w.get());
  return w;
}

void GtkShell::fit_to_screen(Window& w) {
  if (!w.spec.transparent || !w.window) return;
  // Composed, the transparent parts show the desktop. Otherwise they would be drawn as they are
  // stored, black: only the drawn area may then be part of the window.
  if (gdk_screen_is_composited(gtk_widget_get_screen(w.window))) {
    x11_cut_window(w.window, nullptr);
    return;
  }
  cairo_region_t* region = region_of(w.drawn);
  x11_cut_window(w.window, region);
  cairo_region_destroy(region);
}

void GtkShell::on_composited_changed(GdkScreen*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  for (auto& [label, w] : self->windows_) self->fit_to_screen(*w);
}

void GtkShell::open_remote_window(const WindowSpec& spec, const std::string& url) {
  if (Window* existing = find(spec.label)) {
    gtk_widget_show(existing->window);
    gtk_window_present(GTK_WINDOW(existing->window));
    return;
  }
  // Remote content gets a web context of its own: not the application's web process, not its
  // scheme, and no bridge to its commands.
  if (!remote_context_) remote_context_ = webkit_web_context_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", remote_context_, nullptr));
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
                     webkit_policy_decision_ignore(decision);  // no pop-up windows
                     return TRUE;
                   }),
                   nullptr);
  auto w = make_window(spec, view);
  if (!w) return;  // a window that cannot be made is not shown; nothing else depends on it
  // Closing destroys it (and it forgets itself); the next opening makes a new one.
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(w->window);
  gtk_window_present(GTK_WINDOW(w->window));
  windows_.emplace(spec.label, std::move(w));
}

void GtkShell::forget(const std::string& label) {
  // Called from the window's own "destroy": the widget is already going away.
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second->window = nullptr;
    windows_.erase(it);
  }
}

std::expected<void, Failure> GtkShell::create_tray(const TraySpec& spec,
                                                   std::function<void(std::string_view)> on_item) {
  // Each item as an action of the application as well: the desktop entry names them, so the
  // launcher's menu, `gapplication action` and D-Bus activation reach them without a tray.
  tray_item_ = on_item;
  for (const TrayItem& item : spec.items) {
    if (item.id.empty() || g_action_map_lookup_action(G_ACTION_MAP(app_), item.id.c_str())) continue;
    GSimpleAction* action = g_simple_action_new(item.id.c_str(), nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       if (self->tray_item_) self->tray_item_(g_action_get_name(G_ACTION(action)));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
  tray_->set_host_listener([this] {
    if (hooks_.on_tray_changed) hooks_.on_tray_changed();
  });
  return tray_->create(app_id_, spec, std::move(on_item));
}

std::string GtkShell::tray_missing() const {
  if (tray_->host_present()) return {};
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  const bool gnome = desktop && std::string_view(desktop).find("GNOME") != std::string_view::npos;
  return std::string(gnome ? "GNOME n’affiche pas l’icône de Kivo sans l’extension AppIndicator (paquet "
                             "gnome-shell-extension-appindicator)"
                           : "Ce bureau n’affiche pas l’icône de Kivo : il lui faut une zone de notification "
                             "(StatusNotifierItem)") +
         " ; en attendant, Historique, Réglages et Quitter Kivo sont dans le menu de Kivo du lanceur "
         "d’applications.";
}

void GtkShell::set_default_icon() {
  const auto png = find_image("/32x32.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;  // a loader must be closed even after a failed write
  if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_default_icon(icon);
  g_object_unref(loader);
}

GtkShell::Window* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkShell::exists(std::string_view label) const { return find(label) != nullptr; }

bool GtkShell::overlay_takes_clicks() const { return session_ == SessionKind::wayland; }

void GtkShell::show(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_show(w->window);
}

void GtkShell::hide(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_hide(w->window);
}

void GtkShell::focus(std::string_view label) {
  if (Window* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
}

void GtkShell::move(std::string_view label, int x, int y) {
  if (Window* w = find(label)) gtk_window_move(GTK_WINDOW(w->window), x, y);
}

void GtkShell::set_ignore_mouse(std::string_view label, bool ignore) {
  Window* w = find(label);
  if (!w) return;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (!gdk) return;
  if (ignore) {
    // An empty input shape lets every click through to what lies below.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
}

void GtkShell::set_drawn_area(std::string_view label, std::optional<DrawnArea> area) {
  Window* w = find(label);
  if (!w || w->drawn == area) return;
  w->drawn = area;
  fit_to_screen(*w);
}

void GtkShell::reload(std::string_view label) {
  Window* w = find(label);
  if (!w || w->page_on_map) return;
  // A new page in the same web process leaves there most of what the old one drew (its drawing
  // threads' memory): where no other page of ours lives in it, the page starts in a new process.
  bool alone = true;
  for (const auto& [other_label, other] : windows_)
    if (other.get() != w && other->view && !other->page_on_map &&
        webkit_web_view_get_context(other->view) == webkit_web_view_get_context(w->view))
      alone = false;
  if (alone) webkit_web_view_terminate_web_process(w->view);
  webkit_web_view_reload(w->view);
}

void GtkShell::emit(std::string_view label, std::string_view event, const std::string& payload) {
  if (Window* w = find(label)) dispatch_page_event(w->view, event, payload);
}

void GtkShell::on_command_from_page(const std::string& name, const Json& args, Reply reply) {
  if (hooks_.on_command) hooks_.on_command(name, args, std::move(reply));
  else reply(std::unexpected(Failure::user_only("Kivo n’est pas prêt.")));
}

bool GtkShell::close_requested(const std::string& label) {
  return hooks_.on_close_requested && hooks_.on_close_requested(label);
}

void GtkShell::run_on_main(std::function<void()> job) { post_to_main(std::move(job)); }

void GtkShell::set_presence(Presence) {
  // Linux task lists show an application by its windows: a shown main window is already listed,
  // a hidden one is not, and the tray icon stays either way.
}

void GtkShell::exit(int status) {
  exit_status_ = status;
  if (app_) g_application_quit(G_APPLICATION(app_));
}

}  // namespace kivo::linux_desktop
