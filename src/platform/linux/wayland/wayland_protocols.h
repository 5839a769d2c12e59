#pragma once
// Two small protocols of wlroots compositors (sway and others), which Debian ships no
// description of: their interface tables and the requests Kivo makes, written here by hand.
//
//   virtual-keyboard-unstable-v1 (version 1): a keyboard of the client's own on a seat; it
//   uploads an xkb keymap, then sends key and modifier events as a physical keyboard would.
//   wlr-data-control-unstable-v1 (versions 1 and 2): the seat's clipboard for a client that has
//   no window, which the core protocol's data device requires; version 2 adds the primary
//   selection (what was selected last, which terminals use).
//
// Each object is the `wl_proxy` libwayland-client made for it; the aliases only say which
// interface it speaks. Thread contract: that of the connection the proxy belongs to.

#include <wayland-client.h>

#include <cstdint>

namespace kivo::linux_desktop::protocol {

using VirtualKeyboardManager = wl_proxy;  // zwp_virtual_keyboard_manager_v1
using VirtualKeyboard = wl_proxy;         // zwp_virtual_keyboard_v1
using DataControlManager = wl_proxy;      // zwlr_data_control_manager_v1
using DataControlDevice = wl_proxy;       // zwlr_data_control_device_v1
using DataControlSource = wl_proxy;       // zwlr_data_control_source_v1
using DataControlOffer = wl_proxy;        // zwlr_data_control_offer_v1

extern const wl_interface virtual_keyboard_manager_interface;
extern const wl_interface virtual_keyboard_interface;
extern const wl_interface data_control_manager_interface;
extern const wl_interface data_control_device_interface;
extern const wl_interface data_control_source_interface;
extern const wl_interface data_control_offer_interface;

// --- virtual keyboard -----------------------------------------------------------------------
// The keymap format `keymap` takes: an xkb keymap in its text form (wl_keyboard's xkb_v1).
inline constexpr uint32_t kKeymapFormatXkbV1 = 1;
// Key states, as wl_keyboard sends them.
inline constexpr uint32_t kKeyReleased = 0, kKeyPressed = 1;

VirtualKeyboard* create_virtual_keyboard(VirtualKeyboardManager* manager, wl_seat* seat);
// `fd` is read by the compositor (a memfd holding `size` bytes, the keymap and its final NUL).
void virtual_keyboard_keymap(VirtualKeyboard* keyboard, uint32_t format, int32_t fd, uint32_t size);
// `key` is an evdev key code (the xkb key code minus 8); `time` in milliseconds.
void virtual_keyboard_key(VirtualKeyboard* keyboard, uint32_t time, uint32_t key, uint32_t state);
void virtual_keyboard_modifiers(VirtualKeyboard* keyboard, uint32_t depressed, uint32_t latched, uint32_t locked,
                                uint32_t group);
void destroy_virtual_keyboard(VirtualKeyboard* keyboard);
void destroy_virtual_keyboard_manager(VirtualKeyboardManager* manager);

// --- data control ---------------------------------------------------------------------------
DataControlSource* create_data_source(DataControlManager* manager);
DataControlDevice* get_data_device(DataControlManager* manager, wl_seat* seat);
void destroy_data_control_manager(DataControlManager* manager);

// `source` may be null: the clipboard is then emptied.
void data_device_set_selection(DataControlDevice* device, DataControlSource* source);
void destroy_data_device(DataControlDevice* device);

void data_source_offer(DataControlSource* source, const char* mime_type);
void destroy_data_source(DataControlSource* source);

// The offer's owner writes the data in `mime_type` to `fd` and closes it.
void data_offer_receive(DataControlOffer* offer, const char* mime_type, int32_t fd);
void destroy_data_offer(DataControlOffer* offer);

// Events, in the protocol's order (libwayland calls them by position). `data` is what was given
// to the add_*_listener call.
struct DataControlDeviceListener {
  // A new offer, whose mime types follow as its own events, before it is named by `selection`.
  void (*data_offer)(void* data, DataControlDevice* device, DataControlOffer* offer);
  // The clipboard changed: `offer` holds it now (null: empty). The previous offer is dead.
  void (*selection)(void* data, DataControlDevice* device, DataControlOffer* offer);
  // The device is no longer valid (its seat went away): destroy it.
  void (*finished)(void* data, DataControlDevice* device);
  // Version 2: the primary selection changed, as `selection` for the clipboard.
  void (*primary_selection)(void* data, DataControlDevice* device, DataControlOffer* offer);
};
struct DataControlSourceListener {
  // Someone pastes: write the data in `mime_type` to `fd`, then close it.
  void (*send)(void* data, DataControlSource* source, const char* mime_type, int32_t fd);
  // Another client took the clipboard: destroy the source.
  void (*cancelled)(void* data, DataControlSource* source);
};
struct DataControlOfferListener {
  void (*offer)(void* data, DataControlOffer* offer, const char* mime_type);
};

int add_data_device_listener(DataControlDevice* device, const DataControlDeviceListener* listener, void* data);
int add_data_source_listener(DataControlSource* source, const DataControlSourceListener* listener, void* data);
int add_data_offer_listener(DataControlOffer* offer, const DataControlOfferListener* listener, void* data);

}  // namespace kivo::linux_desktop::protocol
