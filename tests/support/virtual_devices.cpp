// A keyboard and a mouse for a headless wlroots compositor, which has neither: its virtual
// keyboard (through Kivo's own client of that protocol) and its virtual pointer protocol
// (wlr-virtual-pointer-unstable-v1, whose few tables are written here). Applications learn what
// the seat has when they start, and some need both: GTK 3 takes the keyboard focus only from a
// keyboard it knew of before, and copies to the clipboard through the pointer's data device.
//
//   kivo-virtual-devices                         holds a keyboard and a pointer on the seat
//                                                until it is ended
//   kivo-virtual-devices click X Y WIDTH HEIGHT  moves the pointer to (X, Y) of a WIDTH × HEIGHT
//                                                screen and clicks the left button there
#include <linux/input-event-codes.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/wayland/wayland_virtual_keyboard.h"

namespace {

extern const wl_interface pointer_interface;
const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_interface* create_types[] = {&wl_seat_interface, &pointer_interface};
const wl_message manager_requests[] = {{"create_virtual_pointer", "?on", create_types}, {"destroy", "", no_types}};
const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},   {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},   {"axis", "uuf", no_types},
    {"frame", "", no_types},       {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types}, {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};
const wl_interface manager_interface = {"zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, nullptr};
const wl_interface pointer_interface = {"zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0, nullptr};
enum : uint32_t { motion_absolute = 1, button = 2, frame = 4 };

wl_proxy* manager = nullptr;
wl_seat* seat = nullptr;

template <typename... Args>
void send(wl_proxy* proxy, uint32_t opcode, Args... args) {
  wl_proxy_marshal_flags(proxy, opcode, nullptr, 1, 0, args...);
}

}  // namespace

int main(int argc, char** argv) {
  const bool click = argc == 6 && std::strcmp(argv[1], "click") == 0;
  if (argc != 1 && !click) return 2;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return 1;
  wl_registry* registry = wl_display_get_registry(display);
  static const wl_registry_listener listener = {
      [](void*, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
        if (std::strcmp(interface, manager_interface.name) == 0)
          manager = static_cast<wl_proxy*>(wl_registry_bind(r, name, &manager_interface, 1));
        else if (std::strcmp(interface, "wl_seat") == 0 && !seat)
          seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(registry, &listener, nullptr);
  wl_display_roundtrip(display);
  if (!manager || !seat) return 1;
  wl_proxy* pointer = wl_proxy_marshal_flags(manager, 0, &pointer_interface, 1, 0, seat, nullptr);
  if (wl_display_roundtrip(display) < 0) return 1;
  if (!click) {
    // Until ended: the compositor drops the devices with their connections.
    const auto keyboard =
        kivo::linux_desktop::WaylandVirtualKeyboard::on(kivo::linux_desktop::WaylandConnection::open());
    if (!keyboard) return 1;
    signal(SIGTERM, [](int) { _exit(0); });
    while (wl_display_dispatch(display) >= 0) {
    }
    return 1;
  }
  const auto number = [&](int i) { return static_cast<uint32_t>(std::stoul(argv[i])); };
  send(pointer, motion_absolute, 0u, number(2), number(3), number(4), number(5));
  send(pointer, frame);
  send(pointer, button, 10u, static_cast<uint32_t>(BTN_LEFT), 1u);
  send(pointer, frame);
  send(pointer, button, 20u, static_cast<uint32_t>(BTN_LEFT), 0u);
  send(pointer, frame);
  const bool sent = wl_display_roundtrip(display) >= 0;
  wl_display_disconnect(display);
  return sent ? 0 : 1;
}
