#pragma once
// The test portal backend (support/portal_backend.cpp) as scripts/portal-session starts it: its
// controls on the session bus, and its record of what the application asked the desktop for.

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::testing {

class TestPortal {
 public:
  TestPortal() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~TestPortal() {
    if (bus_) g_object_unref(bus_);
  }
  TestPortal(const TestPortal&) = delete;
  TestPortal& operator=(const TestPortal&) = delete;

  // Under scripts/portal-session, with the backend on the bus.
  bool ok() const { return bus_ && std::getenv("KIVO_PORTAL_LOG"); }

  void grant_shortcuts(bool granted) { command("SetShortcutsGranted", g_variant_new("(b)", granted)); }
  void consent(bool granted) { command("SetConsent", g_variant_new("(b)", granted)); }
  // Binding and starting wait, as with a dialog the user leaves open, until released.
  void hold_answers(bool hold) { command("SetHoldAnswers", g_variant_new("(b)", hold)); }
  // The next SelectDevices fails, as from a desktop refusing what it was asked.
  void refuse_next_device_selection() { command("RefuseNextDeviceSelection", nullptr); }
  // Binding answers with no shortcut, the keys left for the user to assign in the desktop.
  void user_assigns(bool assigns) { command("SetUserAssigns", g_variant_new("(b)", assigns)); }
  // The user assigned `trigger` ("CTRL+ALT+d") to the shortcut; how many sessions were told.
  unsigned assign(const std::string& id, const std::string& trigger) {
    GVariant* reply = call("AssignShortcut", g_variant_new("(ss)", id.c_str(), trigger.c_str()));
    return told(reply);
  }
  // How CreateSession goes: as it should, failing at once (a portal whose backend is not
  // running), or never answering.
  enum class Sessions : uint32_t { work = 0, fail = 1, hang = 2 };
  void sessions(Sessions how) { command("SetSessionsFail", g_variant_new("(u)", static_cast<uint32_t>(how))); }
  // The shortcut pressed or released; how many sessions were told.
  unsigned activate(const std::string& id) { return call_count("Activate", id); }
  unsigned deactivate(const std::string& id) { return call_count("Deactivate", id); }

  // What the backend was asked, in order: the lines whose "event" starts with `prefix`.
  std::vector<nlohmann::json> events(std::string_view prefix = "") const {
    std::vector<nlohmann::json> found;
    std::ifstream in(std::getenv("KIVO_PORTAL_LOG"));
    for (std::string line; std::getline(in, line);) {
      const auto event = nlohmann::json::parse(line, nullptr, false);
      if (!event.is_discarded() && event.value("event", "").starts_with(prefix)) found.push_back(event);
    }
    return found;
  }
  // The keys sent through remote desktop sessions: (keysym, state) in order.
  std::vector<std::pair<int, int>> keysyms() const {
    std::vector<std::pair<int, int>> keys;
    for (const auto& e : events("remote.keysym")) keys.emplace_back(e.at("keysym"), e.at("state"));
    return keys;
  }
  // The frontend's own messages (xdg-desktop-portal --verbose).
  static std::string frontend_log() {
    std::ifstream in(std::getenv("KIVO_PORTAL_FRONTEND_LOG"));
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  GVariant* call(const char* method, GVariant* parameters) {
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.impl.portal.desktop.kivotest", "/app/kivo/TestPortal",
                                       "app.kivo.TestPortal", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                       nullptr, nullptr);
  }
  void command(const char* method, GVariant* parameters) {
    if (GVariant* reply = call(method, parameters)) g_variant_unref(reply);
  }
  unsigned call_count(const char* method, const std::string& id) {
    return told(call(method, g_variant_new("(s)", id.c_str())));
  }
  static unsigned told(GVariant* reply) {
    if (!reply) return 0;
    guint32 sessions = 0;
    g_variant_get(reply, "(u)", &sessions);
    g_variant_unref(reply);
    return sessions;
  }

  GDBusConnection* bus_;
};

}  // namespace kivo::testing
