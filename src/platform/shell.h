#pragma once
// The webview application shell: windows by label, pages served from the compiled-in assets, the
// command bridge from a page to the native side, events from the native side to a page, jobs on
// the main thread, and the process's lifecycle.
//
// Thread contract: `run` is called once, on the thread that becomes the main thread. Every hook
// is called on the main thread. Window operations and `emit` must be called on the main thread;
// `run_on_main` and a command's `Reply` may be called from any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/json.h"
#include "platform/trigger.h"

namespace kivo {

// One window of the configuration, in logical pixels.
struct WindowSpec {
  std::string label;
  std::string page;  // absolute asset path, "/index.html"
  std::string title;
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool centred = false;  // otherwise placed at (x, y)
  int x = 0, y = 0;
  // Shown at start. A window that starts hidden may load its page only when it first shows.
  bool visible = true;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool focus_on_show = true;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;  // the page's transparent body shows the desktop
  // 0xRRGGBB: what the window and its view show before the page has drawn (the page's own
  // background, so that it never starts with the toolkit's light grey or a blank white). Nothing:
  // the toolkit's and the web engine's defaults.
  std::optional<uint32_t> background;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool shadow = true;
  // A strip over every other window, on every workspace, never focused: placed, stacked and
  // shown by the application itself where the window manager would not honour the position,
  // level and workspaces asked for (a Wayland compositor managing X windows).
  bool overlay = false;
  bool file_drop = true;
  bool bridge = true;  // the page may run the application's commands
};

// The part of a window its page draws on, in logical pixels from the window's top left corner: a
// box whose two bottom corners are rounded with `bottom_radius`.
struct DrawnArea {
  int x = 0, y = 0, width = 0, height = 0;
  int bottom_radius = 0;
  bool operator==(const DrawnArea&) const = default;
};

// How the application presents itself: `windowed`, as an application with windows, listed where
// the desktop lists running applications (a task bar, a dock, the window switcher) and with an
// application menu where the desktop gives the one in front such a menu; or `tray_only`, as a
// background presence reached through its tray icon and not listed among running applications.
enum class Presence { tray_only, windowed };

// The tray icon and its menu.
struct TrayItem {
  std::string id;  // empty for a separator
  std::string label;
};
struct TraySpec {
  std::string id;
  std::string tooltip;
  std::string icon_svg;  // the image: a symbolic SVG, which the panel recolours
  std::vector<TrayItem> items;
};

// A command's answer: a JSON value on success, a Failure otherwise. The page is given only the
// failure's user text.
using Answer = std::expected<Json, Failure>;
// Takes exactly one answer; callable from any thread.
using Reply = std::function<void(Answer)>;

struct ShellHooks {
  // A page ran a command. `args` is whatever the page sent (normally an object).
  std::function<void(std::string_view name, const Json& args, Reply reply)> on_command;
  // The windows exist; runs once. A failure ends the process with the shell's fatal message.
  std::function<std::expected<void, std::string>()> on_setup;
  // Another copy of the application was started; it has already exited.
  std::function<void()> on_second_launch;
  // The user asked to close a window; return true to keep it (the close is cancelled).
  std::function<bool(std::string_view label)> on_close_requested;
  // The desktop asked for a dictation action from outside, besides opening Kivo: the trigger's
  // press or release (a key bound in the desktop's own settings or the compositor's
  // configuration), or a toggle for desktops that report only a press. Main thread.
  std::function<void(TriggerEvent)> on_dictation_action;
  // The system asked the application to end (the session closing, a service manager stopping
  // it): it ends as when the user quits. Main thread.
  std::function<void()> on_quit_requested;
  // The desktop's tray host came or went (`Shell::tray_missing` changed). Main thread.
  std::function<void()> on_tray_changed;
  // A window's page went away unasked (its web process crashed, or the system killed it for
  // memory), and the shell is loading it anew. Main thread, before the new page can run anything.
  std::function<void(std::string_view label)> on_page_lost;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Builds the shell (services, single instance) and runs the event loop until the process is
  // asked to exit. A later copy hands over to the running one and returns 0 here. A shell that
  // cannot be built returns its description as the error.
  virtual std::expected<int, std::string> run(const std::vector<WindowSpec>& windows, ShellHooks hooks) = 0;

  // Whether an overlay window (see WindowSpec) takes the clicks meant for the windows beneath it
  // wherever it is mapped, whatever its input shape says: such a window is unmapped while it
  // shows nothing.
  virtual bool overlay_takes_clicks() const { return false; }

  // Window operations by label; a label without a window is ignored. Each asks and returns at
  // once: the window manager carries them out when it does, and may decline some (a focus it
  // keeps for the window the user is typing in, a position a Wayland compositor chooses itself),
  // which leaves the window as it was in that respect.
  virtual bool exists(std::string_view label) const = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  // Raises the window and gives it the keyboard focus.
  virtual void focus(std::string_view label) = 0;
  // The window's top left corner, in logical pixels of the whole desktop.
  virtual void move(std::string_view label, int x, int y) = 0;
  // With `ignore`, clicks on the window reach whatever lies beneath it, as if it were not there.
  virtual void set_ignore_mouse(std::string_view label, bool ignore) = 0;
  // Where a transparent window's page draws; nothing: it draws nothing (so at first). Where the
  // screen cannot show what lies beneath a window's transparent parts (an X screen that no
  // compositing manager composes), the window is cut to that area, and the rest of it leaves the
  // desktop visible; elsewhere the window stays whole.
  virtual void set_drawn_area(std::string_view, std::optional<DrawnArea>) {}

  // Shows the window `spec.label` if it exists, else creates it showing the remote page `url`
  // in a web view of its own: no command bridge, no access to the application's pages, and
  // destroyed (not hidden) when the user closes it.
  virtual void open_remote_window(const WindowSpec& spec, const std::string& url) = 0;

  // Builds the tray icon; `on_item` gets the id of each chosen menu item (main thread). The
  // items are also the application's actions, which the desktop may offer elsewhere (its
  // launcher's menu for the application) and which reach Kivo when no tray shows the icon.
  virtual std::expected<void, Failure> create_tray(const TraySpec& spec,
                                                   std::function<void(std::string_view id)> on_item) = 0;
  // One French sentence when the desktop shows no tray icon at present, saying how to get one
  // and where the tray's items are meanwhile; empty when the icon shows.
  virtual std::string tray_missing() const { return {}; }

  // Loads the window's page anew, dropping everything the old one held; fire and forget.
  virtual void reload(std::string_view label) = 0;

  // Dispatches `kivo:<event>` with `payload` (a JSON text) as the detail in the window's page.
  // Fire and forget: lost when the window or a listener is missing.
  virtual void emit(std::string_view label, std::string_view event, const std::string& payload) = 0;

  // Queues `job` for the main thread; callable from any thread. A job that never runs is freed.
  virtual void run_on_main(std::function<void()> job) = 0;

  // Switches the application's presence; desktops that list an application by its shown windows
  // alone have nothing to switch, since a hidden window is listed nowhere already.
  virtual void set_presence(Presence presence) = 0;

  // Ends the event loop; `run` then returns `status`.
  virtual void exit(int status) = 0;
};

}  // namespace kivo
