/*
 * Opens a private compositor connection, keeps a list of the globals announced on it, and pumps
 * its events. The registry listener fills the list during the roundtrip in open(), and offers()
 * and bind() search it. Until dispatch_from_main_loop() installs a descriptor watch, events are
 * handled only inside roundtrips; from then on on_readable() handles them from the GLib main loop
 * too.
 */
#include "platform/linux/wayland/wayland_connection.h"

#include <glib-unix.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace kivo::linux_desktop {

std::unique_ptr<WaylandConnection> WaylandConnection::open() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
  connection->registry_ = wl_display_get_registry(display);
  // Static because libwayland keeps the pointer to the listener rather than a copy.
  static const wl_registry_listener listener = {
      [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
        static_cast<WaylandConnection*>(data)->globals_.push_back({name, interface, version});
      },
      [](void* data, wl_registry*, uint32_t name) {
        auto& globals = static_cast<WaylandConnection*>(data)->globals_;
        std::erase_if(globals, [name](const Global& g) { return g.name == name; });
      }};
  wl_registry_add_listener(connection->registry_, &listener, connection.get());
  // Globals arrive as events, so the list would still be empty without this wait.
  if (!connection->roundtrip()) return nullptr;
  return connection;
}

WaylandConnection::~WaylandConnection() {
  // The watch holds a raw pointer to this object, so it goes first; the proxies must go before the
  // display they belong to.
  if (watch_) g_source_remove(watch_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

bool WaylandConnection::offers(std::string_view interface) const {
  return std::ranges::any_of(globals_, [&](const Global& g) { return g.interface == interface; });
}

wl_proxy* WaylandConnection::bind(const wl_interface& interface, uint32_t version) {
  for (const Global& g : globals_) {
    if (g.interface != interface.name) continue;
    // Binding above the announced version is a protocol error: asking for 2 where 1 is announced
    // binds 1.
    return static_cast<wl_proxy*>(wl_registry_bind(registry_, g.name, &interface, std::min(version, g.version)));
  }
  return nullptr;
}

wl_seat* WaylandConnection::seat() {
  if (!seat_) seat_ = reinterpret_cast<wl_seat*>(bind(wl_seat_interface, 1));
  return seat_;
}

bool WaylandConnection::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

// EAGAIN means the socket buffer is full: the rest stays queued for a later flush.
bool WaylandConnection::flush() { return wl_display_flush(display_) >= 0 || errno == EAGAIN; }

bool WaylandConnection::ok() const { return wl_display_get_error(display_) == 0; }

void WaylandConnection::dispatch_from_main_loop() {
  if (watch_) return;
  watch_ = g_unix_fd_add(wl_display_get_fd(display_), GIOCondition(G_IO_IN | G_IO_ERR | G_IO_HUP), on_readable, this);
}

gboolean WaylandConnection::on_readable(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<WaylandConnection*>(data);
  wl_display* display = self->display_;
  // Another caller (a roundtrip) may have read the events between the poll and this call:
  // read only what is there, never wait for more.
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  // A successful prepare_read must be followed by a read or a cancel, or other readers would
  // block.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0) wl_display_read_events(display);
  else wl_display_cancel_read(display);
  wl_display_dispatch_pending(display);
  wl_display_flush(display);  // answers the handlers queued (a pipe written, a source destroyed)
  if (self->ok()) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep the destructor
  // from removing it again.
  self->watch_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace kivo::linux_desktop
