// The application: its start, the one copy that runs, the signals that end it, its end.
#include "platform/linux/gtk/gtk_shell.h"

#include <glib-unix.h>

#include <csignal>
#include <iostream>
#include <utility>

#include "platform/linux/base/main_thread.h"
#include "platform/linux/gtk/gtk_texts.h"

namespace kivo::linux_desktop {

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
    return std::unexpected(cannot_open_display_text(display));
  }

  app_ = gtk_application_new(app_id_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  export_dictation_actions();

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string message = error ? error->message : kRegistrationFailedText;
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

void GtkShell::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->started_) {
    if (self->hooks_.on_second_launch) self->hooks_.on_second_launch();
    return;
  }
  self->started_ = true;
  auto fatal = [self](const std::string& what) {
    std::cerr << fatal_error_text(what) << std::endl;
    self->exit(1);
  };
  if (auto created = self->create_windows(); !created) return fatal(created.error());
  if (self->hooks_.on_setup) {
    if (auto ok = self->hooks_.on_setup(); !ok) return fatal(ok.error());
  }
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
