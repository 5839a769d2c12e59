#pragma once
// The desktop portals' conventions (org.freedesktop.portal.*), over GDBus on the session bus:
// what the desktop offers, and a method call that answers through a Request object's Response
// signal, which may come much later (the desktop may show the user a dialog first).
//
// Thread contract: main thread. Signals and answers are delivered by the default main context.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kivo::linux_desktop::portal {

inline constexpr char kBusName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kObjectPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kGlobalShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
inline constexpr char kSession[] = "org.freedesktop.portal.Session";

// AvailableDeviceTypes and SelectDevices' `types` bits.
inline constexpr uint32_t kKeyboardDevice = 1;

// What the desktop's portals offer; a version of 0 where the interface is missing.
struct Offer {
  uint32_t global_shortcuts_version = 0;
  uint32_t remote_desktop_version = 0;
  uint32_t remote_desktop_devices = 0;
};

// Reads the interfaces' properties from the portal (blocks for at most a few seconds, starting
// the portal where the bus starts services on demand); nothing offered without a portal.
Offer probe(GDBusConnection* bus);

// A GVariant reference held for as long as a copy of this lives.
using Variant = std::shared_ptr<GVariant>;
Variant adopt(GVariant* value);

struct Response {
  // The Response signal's code: 0 done, 1 the user cancelled, 2 anything else (also when the
  // call itself failed, with the error in `error`).
  uint32_t code = 2;
  Variant results;  // a{sv}; empty when the call failed
  std::string error;
};

// A token for `handle_token` or `session_handle_token`, unique within the process.
std::string new_token();

// Calls `method` of the portal's `interface`, whose options carry `handle_token` = `token`, and
// hands its Response to `handler` once. The Request's path follows from the token and this
// connection's name, so the signal is subscribed to before the call and cannot be missed.
// Destroying the object before the answer closes the Request (the desktop takes its dialog
// away) and `handler` is never called.
class Request {
 public:
  using Handler = std::function<void(const Response&)>;
  // `parameters` is the method's argument tuple, floating or owned (the call consumes it).
  Request(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
          const std::string& token, Handler handler);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The `a{sv}` options of a portal call with its `handle_token`, and more entries from `more`.
GVariant* options(const std::string& token, const std::function<void(GVariantBuilder*)>& more = {});

// The session handle in a CreateSession Response (a string, or an object path on newer portals).
std::string session_handle(const Response& response);

// Asks the portal to close a session; nothing is waited for.
void close_session(GDBusConnection* bus, const std::string& session);

// A string entry of an `a{sv}`; empty when missing or of another type.
std::string lookup_string(GVariant* dict, const char* key);

}  // namespace kivo::linux_desktop::portal
