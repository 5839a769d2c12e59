#pragma once
// The shell on a Linux desktop: a GtkApplication (one instance per user session), one GTK window
// with a WebKitGTK view per configured window, the compiled-in pages on the kivo scheme, and the
// "kivo" script message handler as the command bridge.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/base/linux_system.h"
#include "platform/linux/gtk/app_indicator_tray.h"
#include "platform/linux/gtk/instance_socket.h"
#include "platform/shell.h"

namespace kivo::linux_desktop {

class GtkShell final : public Shell {
 public:
  // `session`: the display server the session runs, as decided once at start.
  GtkShell(std::string app_id, SessionKind session);
  // Lines written to standard error once this copy is the one that runs (the display opened and
  // no other copy took over): what was chosen for each desktop service.
  void set_start_report(std::vector<std::string> lines) { start_report_ = std::move(lines); }
  std::string tray_missing() const override;
  ~GtkShell() override;

  std::expected<int, std::string> run(const std::vector<WindowSpec>& windows, ShellHooks hooks) override;

  bool exists(std::string_view label) const override;
  // XWayland does not hand an X window's input shape to the compositor (sway takes every click
  // on the island's rectangle), so on Wayland the island is unmapped while it shows nothing.
  bool overlay_takes_clicks() const override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void move(std::string_view label, int x, int y) override;
  void set_ignore_mouse(std::string_view label, bool ignore) override;
  void set_drawn_area(std::string_view label, std::optional<DrawnArea> area) override;
  void open_remote_window(const WindowSpec& spec, const std::string& url) override;
  std::expected<void, Failure> create_tray(const TraySpec& spec,
                                           std::function<void(std::string_view id)> on_item) override;
  void reload(std::string_view label) override;
  void emit(std::string_view label, std::string_view event, const std::string& payload) override;
  void run_on_main(std::function<void()> job) override;
  void set_presence(Presence presence) override;
  void exit(int status) override;

  // Called from the page bridge and the window signals, on the main thread.
  void on_command_from_page(const std::string& name, const Json& args, Reply reply);
  bool close_requested(const std::string& label);
  // Drops a window that is being destroyed (its own "destroy" signal).
  void forget(const std::string& label);

  struct Window {
    GtkShell* shell = nullptr;
    WindowSpec spec;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Where the page draws, as it last said; nothing until it says.
    std::optional<DrawnArea> drawn;
    // The handler that loads the page at the window's first mapping; 0 once loaded.
    gulong page_on_map = 0;
    // When the page last went away with its web process, unasked.
    gint64 lost_at = 0;
  };

 private:
  static void on_activate(GApplication* app, gpointer self);
  void export_dictation_actions();
  std::expected<void, std::string> create_windows();
  std::unique_ptr<Window> make_window(const WindowSpec& spec, WebKitWebView* view);
  void load_page(Window& w);

  void set_default_icon();
  // Cuts a transparent window to its drawn area on a screen that is not composited, and makes
  // it whole again on one that is.
  void fit_to_screen(Window& w);
  static void on_composited_changed(GdkScreen* screen, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer window);
  Window* find(std::string_view label) const;

  std::string app_id_;
  SessionKind session_;
  std::vector<std::string> start_report_;
  GtkApplication* app_ = nullptr;
  std::vector<WindowSpec> specs_;
  ShellHooks hooks_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<InstanceSocket> instance_;
  WebKitWebContext* remote_context_ = nullptr;
  std::unique_ptr<AppIndicatorTray> tray_ = std::make_unique<AppIndicatorTray>();
  std::function<void(std::string_view)> tray_item_;
  bool started_ = false;
  int exit_status_ = 0;
};

}  // namespace kivo::linux_desktop
