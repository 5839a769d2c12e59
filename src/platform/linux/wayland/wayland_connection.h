#pragma once
// A connection of Kivo's own to the Wayland compositor (WAYLAND_DISPLAY), beside the windows,
// which are X11 ones (XWayland): the compositor's protocols for key presses and the clipboard
// are reached through it.
//
// Thread contract: main thread only, except `ok`.

#include <glib.h>
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::linux_desktop {

class WaylandConnection {
 public:
  // The compositor of the session, its list of globals read; nothing when none answers.
  static std::unique_ptr<WaylandConnection> open();
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  // Whether the compositor announced a global of this interface.
  bool offers(std::string_view interface) const;
  // Binds the first global of `interface` at the lower of `version` and the compositor's;
  // nothing when there is none.
  wl_proxy* bind(const wl_interface& interface, uint32_t version);
  // The (first) seat, bound on first use; nothing without one.
  wl_seat* seat();
  // Sends what is queued and waits until the compositor has handled it, dispatching the events
  // it sent meanwhile; false once the connection has failed.
  bool roundtrip();
  // Sends what is queued; false once the connection has failed.
  bool flush();
  // From now on the compositor's events are dispatched by the main loop as they come.
  void dispatch_from_main_loop();
  // Whether the connection still works (no protocol error, compositor still there). Any thread.
  bool ok() const;

 private:
  explicit WaylandConnection(wl_display* display) : display_(display) {}
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);

  struct Global {
    uint32_t name;
    std::string interface;
    uint32_t version;
  };
  wl_display* display_;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<Global> globals_;
  unsigned watch_ = 0;
};

}  // namespace kivo::linux_desktop
