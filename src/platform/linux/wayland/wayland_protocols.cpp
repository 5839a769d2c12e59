/*
 * Describes the two protocols to libwayland as tables and wraps their requests in typed functions.
 * Each interface lists its requests and events; a message's position in its list is its opcode,
 * and the enums give those positions names. The wrappers go through three helpers, send(),
 * create() and destroy(), which differ in whether a proxy is made or freed. Incoming events take
 * the other way: libwayland decodes them by the event tables and calls the listener member at the
 * same position. Tables, enums and listener structs must therefore keep the same order.
 */
#include "platform/linux/wayland/wayland_protocols.h"

namespace kivo::linux_desktop::protocol {

namespace {

// A message's `types` has one entry per argument: the interface of an object or new object
// argument, nothing for the others. Signatures: u uint, h file descriptor, s string, o object,
// n new object, ? may be null.
const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr};

// One entry per argument of "on": the seat, then the keyboard being created.
const wl_interface* create_virtual_keyboard_types[] = {&wl_seat_interface, &virtual_keyboard_interface};
const wl_message virtual_keyboard_manager_requests[] = {
    {"create_virtual_keyboard", "on", create_virtual_keyboard_types},
};

// The four numbers of modifiers are the most arguments of any message that uses no_types; a longer
// one would need a longer array, since libwayland looks up an entry for each argument.
const wl_message virtual_keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};
// The values count from 0 in table order, so keyboard_destroy is 3, the fourth row. Inserting a
// row without its enumerator would send the wrong request.
enum VirtualKeyboardRequest : uint32_t { keymap, key, modifiers, keyboard_destroy };

const wl_interface* create_data_source_types[] = {&data_control_source_interface};
// The new device comes first and the seat second, the reverse of create_virtual_keyboard_types.
const wl_interface* get_data_device_types[] = {&data_control_device_interface, &wl_seat_interface};
const wl_message data_control_manager_requests[] = {
    {"create_data_source", "n", create_data_source_types},
    {"get_data_device", "no", get_data_device_types},
    {"destroy", "", no_types},
};
enum ManagerRequest : uint32_t { create_source, get_device, manager_destroy };

const wl_interface* source_types[] = {&data_control_source_interface};
const wl_interface* offer_types[] = {&data_control_offer_interface};
// A leading digit in a signature is the version that introduced the message: "2?o" is a nullable
// object available from version 2.
const wl_message data_control_device_requests[] = {
    {"set_selection", "?o", source_types},
    {"destroy", "", no_types},
    {"set_primary_selection", "2?o", source_types},
};
// The order matches the members of DataControlDeviceListener. For data_offer, libwayland makes the
// offer's proxy itself from the interface in offer_types, so the handler receives a ready object.
const wl_message data_control_device_events[] = {
    {"data_offer", "n", offer_types},
    {"selection", "?o", offer_types},
    {"finished", "", no_types},
    {"primary_selection", "2?o", offer_types},
};
enum DeviceRequest : uint32_t { set_selection, device_destroy };

const wl_message data_control_source_requests[] = {
    {"offer", "s", no_types},
    {"destroy", "", no_types},
};
// In send, "h" is a descriptor that the handler receives as its own and has to close.
const wl_message data_control_source_events[] = {
    {"send", "sh", no_types},
    {"cancelled", "", no_types},
};
enum SourceRequest : uint32_t { offer, source_destroy };

const wl_message data_control_offer_requests[] = {
    {"receive", "sh", no_types},
    {"destroy", "", no_types},
};
const wl_message data_control_offer_events[] = {
    {"offer", "s", no_types},
};
enum OfferRequest : uint32_t { receive, offer_destroy };

// Takes the length from the array type, so the counts in the interfaces below follow the tables
// when a row is added.
template <std::size_t N>
constexpr int count(const wl_message (&)[N]) {
  return static_cast<int>(N);
}

// A request that creates no object.
template <typename... Args>
void send(wl_proxy* proxy, uint32_t opcode, Args... args) {
  // The arguments pass through C varargs and are read back by the signature, so their number,
  // order and types must match it; the compiler does not check this.
  wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), 0, args...);
}
// A request that creates an object of `interface` (its place among the arguments holds null).
template <typename... Args>
wl_proxy* create(wl_proxy* proxy, uint32_t opcode, const wl_interface& interface, Args... args) {
  // The new proxy takes its parent's version: a manager bound at 1 yields a device at 1, whatever
  // the interface table says.
  return wl_proxy_marshal_flags(proxy, opcode, &interface, wl_proxy_get_version(proxy), 0, args...);
}
// A destructor request: the proxy is freed with it.
void destroy(wl_proxy* proxy, uint32_t opcode) {
  // The flag sends the request and frees the proxy in one step; the pointer must not be used
  // afterwards.
  wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace

// The name is what WaylandConnection compares with the announced globals, so it must match the
// protocol exactly. The header's extern declarations make these const tables visible to other
// sources.
const wl_interface virtual_keyboard_manager_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, count(virtual_keyboard_manager_requests),
    virtual_keyboard_manager_requests, 0, nullptr};
const wl_interface virtual_keyboard_interface = {"zwp_virtual_keyboard_v1", 1, count(virtual_keyboard_requests),
                                                 virtual_keyboard_requests, 0, nullptr};
const wl_interface data_control_manager_interface = {
    "zwlr_data_control_manager_v1", 2, count(data_control_manager_requests), data_control_manager_requests, 0, nullptr};
const wl_interface data_control_device_interface = {"zwlr_data_control_device_v1",       2,
                                                    count(data_control_device_requests), data_control_device_requests,
                                                    count(data_control_device_events),   data_control_device_events};
const wl_interface data_control_source_interface = {"zwlr_data_control_source_v1",       2,
                                                    count(data_control_source_requests), data_control_source_requests,
                                                    count(data_control_source_events),   data_control_source_events};
const wl_interface data_control_offer_interface = {"zwlr_data_control_offer_v1",       2,
                                                   count(data_control_offer_requests), data_control_offer_requests,
                                                   count(data_control_offer_events),   data_control_offer_events};

VirtualKeyboard* create_virtual_keyboard(VirtualKeyboardManager* manager, wl_seat* seat) {
  // Opcode 0 is the manager's sole request. The null after the seat holds the place of the new
  // object's id, as "on" orders it.
  return create(manager, 0, virtual_keyboard_interface, seat, nullptr);
}

void virtual_keyboard_keymap(VirtualKeyboard* keyboard, uint32_t format, int32_t fd, uint32_t size) {
  // libwayland duplicates the descriptor while queuing the request, so the caller still owns its
  // own and closes it.
  send(keyboard, keymap, format, fd, size);
}

void virtual_keyboard_key(VirtualKeyboard* keyboard, uint32_t time, uint32_t key_code, uint32_t state) {
  send(keyboard, key, time, key_code, state);
}

void virtual_keyboard_modifiers(VirtualKeyboard* keyboard, uint32_t depressed, uint32_t latched, uint32_t locked,
                                uint32_t group) {
  send(keyboard, modifiers, depressed, latched, locked, group);
}

void destroy_virtual_keyboard(VirtualKeyboard* keyboard) { destroy(keyboard, keyboard_destroy); }

// The manager has no destructor request: only the proxy goes.
void destroy_virtual_keyboard_manager(VirtualKeyboardManager* manager) { wl_proxy_destroy(manager); }

DataControlSource* create_data_source(DataControlManager* manager) {
  return create(manager, create_source, data_control_source_interface, nullptr);
}

DataControlDevice* get_data_device(DataControlManager* manager, wl_seat* seat) {
  // Here the placeholder comes before the seat, because the signature is "no".
  return create(manager, get_device, data_control_device_interface, nullptr, seat);
}

void destroy_data_control_manager(DataControlManager* manager) { destroy(manager, manager_destroy); }

void data_device_set_selection(DataControlDevice* device, DataControlSource* source) {
  // A null source is accepted because the signature marks the argument with "?".
  send(device, set_selection, source);
}

void destroy_data_device(DataControlDevice* device) { destroy(device, device_destroy); }

void data_source_offer(DataControlSource* source, const char* mime_type) { send(source, offer, mime_type); }

void destroy_data_source(DataControlSource* source) { destroy(source, source_destroy); }

void data_offer_receive(DataControlOffer* data_offer, const char* mime_type, int32_t fd) {
  // The descriptor is duplicated here too: a caller reading from a pipe must close its own write
  // end, or it will not see the end of the data.
  send(data_offer, receive, mime_type, fd);
}

void destroy_data_offer(DataControlOffer* data_offer) { destroy(data_offer, offer_destroy); }

int add_data_device_listener(DataControlDevice* device, const DataControlDeviceListener* listener, void* data) {
  // libwayland treats the struct as an array of function pointers, so it may hold nothing else. It
  // keeps the pointer, so the listener must outlive the proxy. The result is 0, or -1 when the
  // proxy already has a listener.
  return wl_proxy_add_listener(
      device, reinterpret_cast<void (**)(void)>(const_cast<DataControlDeviceListener*>(listener)), data);
}

int add_data_source_listener(DataControlSource* source, const DataControlSourceListener* listener, void* data) {
  return wl_proxy_add_listener(
      source, reinterpret_cast<void (**)(void)>(const_cast<DataControlSourceListener*>(listener)), data);
}

int add_data_offer_listener(DataControlOffer* data_offer, const DataControlOfferListener* listener, void* data) {
  // An offer's mime types come as events right after data_offer, so the listener has to be added
  // inside that handler or they are lost.
  return wl_proxy_add_listener(
      data_offer, reinterpret_cast<void (**)(void)>(const_cast<DataControlOfferListener*>(listener)), data);
}

}  // namespace kivo::linux_desktop::protocol
