// The windows: made from their specs (the application's pages and remote ones), shown, found and
// forgotten.
#include "platform/linux/gtk/gtk_shell.h"

#include <cstdio>
#include <utility>

#include "common/assets.h"
#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/gtk_texts.h"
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

}  // namespace

std::expected<void, std::string> GtkShell::create_windows() {
  set_default_icon();
  // A focused text field's caret stays still: WebKit redraws a page with a blinking caret at the
  // display's rate, for as long as the field keeps the focus (GTK's own fields stop blinking after
  // a few seconds), so the sign-in window left open in front kept the web process drawing all the
  // while. Set before WebKit first reads the desktop's settings, which it does once.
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
  // then start loading a little sooner, it cost memory at rest (docs/performance.md has both
  // figures): a view made related to one whose web process already runs seems to get a page of
  // its own there at once.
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
    if (!w) return std::unexpected(window_failed_text(spec.label));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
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

void GtkShell::show(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_show(w->window);
}

void GtkShell::hide(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_hide(w->window);
}

void GtkShell::focus(std::string_view label) {
  if (Window* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
}

bool GtkShell::close_requested(const std::string& label) {
  return hooks_.on_close_requested && hooks_.on_close_requested(label);
}

}  // namespace kivo::linux_desktop
