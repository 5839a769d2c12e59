// A desktop's portal backend for tests: what GNOME's or KDE's own backend does behind
// xdg-desktop-portal for global shortcuts and remote desktop sessions, with the user's answers
// set by the test instead of dialogs. It owns org.freedesktop.impl.portal.desktop.kivotest on
// the session bus; a `.portal` file with `UseIn=kivotest` makes the real frontend use it.
//
// Every call it gets is appended to LOG as one JSON line ({"event": …, …}), so a test reads what
// the application asked for, in order. The test steers it through app.kivo.TestPortal at
// /app/kivo/TestPortal:
//   SetShortcutsGranted(b)  whether binding shortcuts succeeds (else the user "cancelled")
//   SetConsent(b)           whether the user allows a remote desktop session when asked
//   SetHoldAnswers(b)       true: binding and starting wait, as with a dialog left open; false
//                           answers what waits
//   SetUserAssigns(b)       true: binding answers at once with no shortcut, as a desktop that has
//                           the user assign the keys in its settings (KDE Plasma 5.27)
//   AssignShortcut(s id, s trigger) -> u
//                           the user assigned `trigger` there: ShortcutsChanged on every
//                           session holding `id`; the number of sessions told. Kept under the
//                           session's handle token, which a later CreateSession with the same
//                           token lists, as Plasma's kglobalaccel component does
//   SetSessionsFail(u)      0: CreateSession works; 1: it answers 2, as behind a portal whose
//                           backend is not running; 2: it never answers
//   RefuseNextDeviceSelection()
//                           the next SelectDevices fails (a desktop refusing what was asked)
//   Activate(s id) -> u, Deactivate(s id) -> u
//                           the shortcut `id` pressed or released, on every session that bound
//                           it; the number of sessions told
// With --type-into-x, the keys a remote desktop session sends are also typed into the X display
// (XTest), so they reach the application in front as a compositor would deliver them.
//
//   kivo-test-portal --log LOG [--devices MASK] [--type-into-x]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

constexpr char kBusName[] = "org.freedesktop.impl.portal.desktop.kivotest";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kControlPath[] = "/app/kivo/TestPortal";
constexpr char kShortcutsInterface[] = "org.freedesktop.impl.portal.GlobalShortcuts";
constexpr char kRemoteInterface[] = "org.freedesktop.impl.portal.RemoteDesktop";
constexpr char kVendor[] = "kivotest";

// GDBus checks the arguments of an incoming call against these signatures before method_call runs,
// which is why the g_variant_get calls below can use fixed format strings. A changed signature
// here needs the same change in the matching format string and in the reply.
constexpr char kPortalXml[] = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keycode" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// The order counts: export_request takes the first interface by index and export_session the
// second.
constexpr char kObjectsXml[] = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.Request">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// Methods without an out argument share one empty reply at the end of their branch in method_call.
// Those returning a count reply on their own.
constexpr char kControlXml[] = R"xml(<node>
  <interface name="app.kivo.TestPortal">
    <method name="SetShortcutsGranted"><arg type="b" name="granted" direction="in"/></method>
    <method name="SetConsent"><arg type="b" name="granted" direction="in"/></method>
    <method name="SetHoldAnswers"><arg type="b" name="hold" direction="in"/></method>
    <method name="RefuseNextDeviceSelection"/>
    <method name="SetUserAssigns"><arg type="b" name="assigns" direction="in"/></method>
    <method name="SetSessionsFail"><arg type="u" name="how" direction="in"/></method>
    <method name="AssignShortcut">
      <arg type="s" name="shortcut_id" direction="in"/><arg type="s" name="trigger" direction="in"/>
      <arg type="u" name="sessions" direction="out"/>
    </method>
    <method name="Activate">
      <arg type="s" name="shortcut_id" direction="in"/><arg type="u" name="sessions" direction="out"/>
    </method>
    <method name="Deactivate">
      <arg type="s" name="shortcut_id" direction="in"/><arg type="u" name="sessions" direction="out"/>
    </method>
  </interface>
</node>)xml";

// One session of either portal, found by its object path in Backend::sessions. SelectDevices fills
// in the remote desktop fields and Start reads them later, so the two calls work together only
// through this record.
struct Session {
  std::string kind;  // "shortcuts" or "remote"
  // The id GDBus gave for the exported object, needed to take it off the bus when the session is
  // closed.
  guint registration = 0;
  // Decides which sessions hear of a key press or an assignment. It is filled when a bind is
  // answered, or at creation from a trigger kept earlier.
  std::vector<std::string> bound;  // shortcut ids
  // The mask asked for in SelectDevices, or all the backend's devices when the call named none.
  uint32_t types = 0;
  // Zero means the application asked for no persistence, and Start then gives out no restore data.
  uint32_t persist_mode = 0;
  bool restorable = false;  // offered restore data this backend handed out and the user allowed
};

// A call answered later, as a dialog would.
struct Held {
  // Must be answered exactly once, since the reply uses up the invocation.
  GDBusMethodInvocation* invocation;
  // Path of the request object, by which Close finds the waiting call.
  std::string request;
  uint32_t response;
  GVariant* results;               // owned
  std::function<void()> answered;  // what the answer makes true, once given
};

// State shared by all the handlers. They run one at a time on the main loop's thread, so nothing
// here is locked.
struct Backend {
  GDBusConnection* bus = nullptr;
  std::ofstream log;
  // Mask reported as AvailableDeviceTypes and used to limit what Start grants.
  uint32_t devices = 7;
  Display* x = nullptr;
  bool shortcuts_granted = true;
  bool consent = true;
  // Delays only the answers passed to answer() with may_hold set, which are those of BindShortcuts
  // and Start.
  bool hold = false;
  // Good for one call: select_devices clears it as it reads it.
  bool refuse_selection = false;
  bool user_assigns = false;
  uint32_t sessions_fail = 0;
  // Holds one trigger per token, so a later assignment under the same token replaces the earlier
  // one.
  std::map<std::string, std::string> assigned;  // handle token → trigger, across sessions
  std::map<std::string, Session> sessions;
  // Request path to registration id, for the request objects now on the bus.
  std::map<std::string, guint> requests;
  std::vector<Held> held;
  // Nothing is taken out during a run, so one grant can restore several sessions. It lives in
  // memory only, so a grant from an earlier run is unknown and the user is asked again.
  std::set<std::string> restore_grants;  // restore data given out, still valid
  int restore_serial = 0;
  GDBusNodeInfo* portal_info = nullptr;
  GDBusNodeInfo* objects_info = nullptr;
  GDBusNodeInfo* control_info = nullptr;
};

// The objects are registered without user data, so the GDBus callbacks reach their state through
// this global.
Backend backend;

// dump() without an indent keeps each event on a single line, and the ordered JSON type keeps the
// keys in the order they were written.
void record(const Json& line) {
  backend.log << line.dump() << std::endl;  // flushed: the test reads it while this runs
}

// Counts from the steady clock's own starting point: good for the distance between two signals,
// not as a time of day.
uint64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A key that is missing or holds another type gives an empty string. The "&s" format borrows the
// text from the dictionary, so it is copied into the result before the caller can free the
// dictionary.
std::string lookup_string(GVariant* dict, const char* key) {
  const gchar* value = nullptr;
  if (g_variant_lookup(dict, key, "&s", &value)) return value;
  return {};
}

// "CTRL+SHIFT+d" as a desktop would show it: "Ctrl+Maj+D".
std::string describe(const std::string& trigger) {
  static const std::map<std::string, std::string> names = {
      {"CTRL", "Ctrl"}, {"SHIFT", "Maj"}, {"ALT", "Alt"}, {"LOGO", "Super"}, {"NUM", "Num"}};
  std::string out;
  std::size_t start = 0;
  // Each pass takes the text up to the next plus sign. "CTRL+SHIFT+d" gives "Ctrl" from position
  // 0, "Maj" from 5 and "D" from 11, where no plus is left and the loop ends. The comparison
  // includes the size itself, so a trailing plus still yields its last, empty part.
  while (start <= trigger.size()) {
    const std::size_t plus = trigger.find('+', start);
    std::string part = trigger.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    // Modifiers match in capitals only. A single character is put in upper case, and a longer key
    // name that is not in the table stays as it is.
    if (const auto it = names.find(part); it != names.end()) part = it->second;
    else if (part.size() == 1) part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    out += (out.empty() ? "" : "+") + part;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return out;
}

// Declared ahead because the vtable needs both functions, while the export helpers they lead to
// need the vtable.
void method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer);
GVariant* get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* name,
                       GError**, gpointer);

// Serves every exported object, and method_call tells them apart by interface name. There is no
// setter, as the declared properties are all read-only.
const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};

// An unknown path is ignored, so this can be called for a request that was never exported, as with
// SelectDevices, or that is already gone.
void unregister_request(const std::string& path) {
  if (const auto it = backend.requests.find(path); it != backend.requests.end()) {
    g_dbus_connection_unregister_object(backend.bus, it->second);
    backend.requests.erase(it);
  }
}

// The order matters to the caller: the request object goes away and the state change is made
// before the reply is sent, so an application that acts on the reply finds its shortcuts already
// bound. The reply takes its own reference to the results, and the one held here is dropped last.
void give(Held& h) {
  unregister_request(h.request);
  if (h.answered) h.answered();
  g_dbus_method_invocation_return_value(h.invocation, g_variant_new("(u@a{sv})", h.response, h.results));
  g_variant_unref(h.results);
}

// Answers a Request-style call now, or keeps it while answers are held.
void answer(GDBusMethodInvocation* invocation, const std::string& request, uint32_t response, GVariant* results,
            bool may_hold, std::function<void()> answered = {}) {
  // Sinking the floating reference makes the results ours, so they stay alive however long the
  // answer waits.
  Held h{invocation, request, response, g_variant_ref_sink(results), std::move(answered)};
  if (may_hold && backend.hold) backend.held.push_back(std::move(h));
  else give(h);
}

// Takes the whole list out first, so that answering does not walk a vector that others may add to.
// Calls are answered in the order they were kept.
void release_held() {
  std::vector<Held> held = std::move(backend.held);
  backend.held.clear();
  for (Held& h : held) give(h);
}

// Puts a request object at the path the caller chose, so that the call can be closed while its
// answer waits. It has to happen before answer(), because give() takes the object away again.
void export_request(const std::string& path) {
  guint id = g_dbus_connection_register_object(backend.bus, path.c_str(), backend.objects_info->interfaces[0], &vtable,
                                               nullptr, nullptr, nullptr);
  // An id of zero means the registration failed. It is not stored, so there is nothing to
  // unregister later.
  if (id) backend.requests[path] = id;
}

// Puts the session object on the bus and starts its record with nothing bound and no devices
// chosen. Callers do this before they reply, so the object is there when the application makes its
// next call.
void export_session(const std::string& path, const std::string& kind) {
  Session session;
  session.kind = kind;
  session.registration = g_dbus_connection_register_object(
      backend.bus, path.c_str(), backend.objects_info->interfaces[1], &vtable, nullptr, nullptr, nullptr);
  backend.sessions[path] = session;
}

// The value is floating and is used up by the g_variant_new or answer() it is passed to, so each
// reply needs a fresh one.
GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// Walks the requested shortcuts once, building the log entry, the reply list and the plain ids
// together, then chooses among three answers. Where the user assigns keys it succeeds at once with
// an empty list; when granted it succeeds with the full list; otherwise it answers 1. The last two
// can be held like an open dialog.
void bind_shortcuts(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar *handle, *session_path, *parent;
  GVariant *shortcuts, *options;
  // The "&" strings point into the parameters and need no freeing. The "@" values are new
  // references, released at the end of the function.
  g_variant_get(parameters, "(&o&o@a(sa{sv})&s@a{sv})", &handle, &session_path, &shortcuts, &parent, &options);
  export_request(handle);
  Json asked = Json::array();
  GVariantBuilder bound;
  g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id;
  GVariant* properties;
  std::vector<std::string> ids;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const std::string description = lookup_string(properties, "description");
    // A shortcut without a preferred trigger is still accepted, with empty text in the log and in
    // the reply.
    const std::string trigger = lookup_string(properties, "preferred_trigger");
    asked.push_back({{"id", id}, {"description", description}, {"preferred_trigger", trigger}});
    GVariantBuilder shown;
    g_variant_builder_init(&shown, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&shown, "{sv}", "description", g_variant_new_string(description.c_str()));
    g_variant_builder_add(&shown, "{sv}", "trigger_description", g_variant_new_string(describe(trigger).c_str()));
    g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_builder_end(&shown));
    ids.push_back(id);
    g_variant_unref(properties);
  }
  // Logged when the call arrives, not when it is answered, so "granted" shows the setting at that
  // moment even if the answer is held.
  record({{"event", "shortcuts.bind"},
          {"session", session_path},
          {"shortcuts", asked},
          {"granted", backend.shortcuts_granted}});
  // Ended once for all three branches. The granted branch passes the list on into its results, and
  // the other two sink and release it because nothing else would free it.
  GVariant* bound_list = g_variant_builder_end(&bound);
  if (backend.user_assigns) {
    // Nothing bound and nothing asked: the ids wait for the user's keys.
    g_variant_unref(g_variant_ref_sink(bound_list));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0));
    // Never held, since no dialog is shown in this mode. The ids are stored all the same, so that
    // AssignShortcut can find the session. The lambda copies the path and ids, as the borrowed
    // strings do not outlive the call.
    answer(invocation, handle, 0, g_variant_builder_end(&results), false, [session = std::string(session_path), ids] {
      if (const auto it = backend.sessions.find(session); it != backend.sessions.end()) it->second.bound = ids;
    });
  } else if (backend.shortcuts_granted) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&results, "{sv}", "shortcuts", bound_list);
    // Bound once the user has answered.
    answer(invocation, handle, 0, g_variant_builder_end(&results), true, [session = std::string(session_path), ids] {
      // Looked up again by path because the session may have been closed while the answer was
      // held. In that case nothing is bound.
      if (const auto it = backend.sessions.find(session); it != backend.sessions.end()) it->second.bound = ids;
    });
  } else {
    g_variant_unref(g_variant_ref_sink(bound_list));
    answer(invocation, handle, 1, empty_results(), true);
  }
  g_variant_unref(shortcuts);
  g_variant_unref(options);
}

// Notes what the application wants in the session record, for Start to act on. No request object
// is exported and the answer is never held, as this step shows the user nothing.
void select_devices(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar *handle, *session_path, *app_id;
  GVariant* options;
  g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &session_path, &app_id, &options);
  Session& session = backend.sessions[session_path];
  uint32_t types = 0;
  // Kept apart from the value, so that a missing option (log null, all devices) differs from an
  // explicit 0 (log 0, no devices).
  const bool has_types = g_variant_lookup(options, "types", "u", &types);
  session.types = has_types ? types : backend.devices;
  Json line = {{"event", "remote.select_devices"}, {"session", session_path}, {"types", nullptr}};
  if (has_types) line["types"] = types;
  uint32_t persist = 0;
  line["persist_mode"] = nullptr;
  if (g_variant_lookup(options, "persist_mode", "u", &persist)) {
    session.persist_mode = persist;
    line["persist_mode"] = persist;
  }
  line["restore_data"] = nullptr;
  // Yields null both when the option is missing and when it has another type, and the log then
  // keeps its null.
  if (GVariant* restore = g_variant_lookup_value(options, "restore_data", G_VARIANT_TYPE("(suv)"))) {
    const gchar* vendor;
    guint32 version;
    GVariant* data;
    g_variant_get(restore, "(&suv)", &vendor, &version, &data);
    // The payload is a variant of any type, so its type is checked before it is read as a string.
    const std::string grant =
        g_variant_is_of_type(data, G_VARIANT_TYPE_STRING) ? g_variant_get_string(data, nullptr) : std::string();
    line["restore_data"] = {{"vendor", vendor}, {"version", version}, {"grant", grant}};
    // Both must fit: our vendor name and a grant given out during this run. Start then skips the
    // question to the user.
    session.restorable = std::string(vendor) == kVendor && backend.restore_grants.contains(grant);
    g_variant_unref(data);
    g_variant_unref(restore);
  }
  line["other_options"] = Json::array();
  GVariantIter iter;
  g_variant_iter_init(&iter, options);
  const gchar* key;
  GVariant* value;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    // strcmp returns nonzero for a difference, so a key is listed only when it differs from all
    // three options handled above.
    if (std::strcmp(key, "types") && std::strcmp(key, "persist_mode") && std::strcmp(key, "restore_data"))
      line["other_options"].push_back(key);
    g_variant_unref(value);
  }
  // Reads the flag and clears it in one step, so only this call is refused. The value is kept in
  // the log line and read back for the response below.
  line["refused"] = std::exchange(backend.refuse_selection, false);
  record(line);
  g_variant_unref(options);
  answer(invocation, handle, line["refused"] ? 2 : 0, empty_results(), false);
}

// Decides whether the user would have been asked and what they would have said, then answers with
// the devices and, if persistence was requested, new restore data.
void start_remote(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar *handle, *session_path, *app_id, *parent;
  GVariant* options;
  g_variant_get(parameters, "(&o&o&s&s@a{sv})", &handle, &session_path, &app_id, &parent, &options);
  g_variant_unref(options);
  export_request(handle);
  Session& session = backend.sessions[session_path];
  // Restore data this backend handed out, still allowed, starts the session without asking.
  const bool prompted = !session.restorable;
  // With consent off, a session with valid restore data logs prompted false and granted true,
  // while one without logs prompted true and granted false.
  const bool granted = session.restorable || backend.consent;
  Json line = {{"event", "remote.start"}, {"session", session_path}, {"app_id", app_id},
               {"prompted", prompted},    {"granted", granted},      {"restore_data_given", nullptr}};
  if (!granted) {
    record(line);
    answer(invocation, handle, 1, empty_results(), true);
    return;
  }
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  // Only devices both asked for and available are granted: a request for 3 against a mask of 1
  // gives 3 & 1 = 1. A session that never called SelectDevices gets 0.
  g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(session.types & backend.devices));
  // Each granted start with persistence gives out a new grant, also when the session was itself
  // restored. The first of a run is "grant-1", as the serial is raised before use.
  if (session.persist_mode) {
    const std::string grant = "grant-" + std::to_string(++backend.restore_serial);
    backend.restore_grants.insert(grant);
    g_variant_builder_add(&results, "{sv}", "persist_mode", g_variant_new_uint32(session.persist_mode));
    g_variant_builder_add(&results, "{sv}", "restore_data",
                          g_variant_new("(suv)", kVendor, 1u, g_variant_new_string(grant.c_str())));
    line["restore_data_given"] = grant;
  }
  record(line);
  // A restored session waits here too while answers are held, although no user is asked.
  answer(invocation, handle, 0, g_variant_builder_end(&results), true);
}

// Does nothing without an open display, or for a keysym that no key on the current layout
// produces; the log still has the event. The lookup finds the key but not its shift level, so a
// capital letter needs the session to send Shift as well.
void type_into_x(int keysym, uint32_t state) {
  if (!backend.x) return;
  const KeyCode code = XKeysymToKeycode(backend.x, static_cast<KeySym>(keysym));
  if (!code) return;
  // Any nonzero state is a press and zero a release. The last argument is a delay, and CurrentTime
  // is 0, so the event is sent without one.
  XTestFakeKeyEvent(backend.x, code, state ? True : False, CurrentTime);
  // Xlib buffers requests and nothing else here drives the connection, so without a flush the key
  // could stay in the buffer.
  XFlush(backend.x);
}

// Sends ShortcutsChanged for each shortcuts session that holds the id and keeps the trigger for
// later sessions. If no session holds it, nothing is kept and the count is 0.
guint assign_shortcut(const std::string& id, const std::string& trigger) {
  guint told = 0;
  for (const auto& [path, session] : backend.sessions) {
    if (session.kind != "shortcuts" || std::find(session.bound.begin(), session.bound.end(), id) == session.bound.end())
      continue;
    GVariantBuilder shown;
    g_variant_builder_init(&shown, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&shown, "{sv}", "trigger_description", g_variant_new_string(describe(trigger).c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&shown));
    g_dbus_connection_emit_signal(backend.bus, nullptr, kPortalPath, kShortcutsInterface, "ShortcutsChanged",
                                  g_variant_new("(o@a(sa{sv}))", path.c_str(), g_variant_builder_end(&list)), nullptr);
    // The token is the last element of the session path: one ending in "/session/1_42/abc" is kept
    // under "abc".
    backend.assigned[path.substr(path.rfind('/') + 1)] = trigger;
    ++told;
  }
  // Written after the signals and also when no session was told, so the log shows an assignment
  // that reached nobody.
  record({{"event", "shortcuts.assigned"}, {"id", id}, {"trigger", trigger}, {"sessions", told}});
  return told;
}

// The signal name also becomes part of the event name with its capital kept, so a test looks for
// "shortcuts.Activated". Each session that bound the id gets its own signal carrying its path.
guint signal_shortcut(const char* signal, const std::string& id) {
  guint told = 0;
  for (const auto& [path, session] : backend.sessions) {
    if (session.kind != "shortcuts" || std::find(session.bound.begin(), session.bound.end(), id) == session.bound.end())
      continue;
    g_dbus_connection_emit_signal(backend.bus, nullptr, kPortalPath, kShortcutsInterface, signal,
                                  g_variant_new("(ost@a{sv})", path.c_str(), id.c_str(), now_ms(), empty_results()),
                                  nullptr);
    ++told;
  }
  record({{"event", std::string("shortcuts.") + signal}, {"id", id}, {"sessions", told}});
  return told;
}

// Handles calls on every exported object, choosing by interface and method name. Each branch must
// either reply to the invocation once or leave it in the held list; otherwise the caller waits
// until its own timeout.
void method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string iface = interface, name = method;
  if (iface == kShortcutsInterface && name == "CreateSession") {
    const gchar *handle, *session_path, *app_id;
    g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &session_path, &app_id, nullptr);
    // Logged before the failure cases, so a test can also count the attempts that failed.
    record({{"event", "shortcuts.create_session"},
            {"session", session_path},
            {"app_id", app_id},
            {"failed", backend.sessions_fail}});
    if (backend.sessions_fail == 1) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 2u, empty_results()));
      return;
    }
    if (backend.sessions_fail == 2) {  // answered only when held answers are let go
      // Kept directly rather than through answer(), so it waits even when holding is off.
      // SetHoldAnswers(false) ends it with response 2.
      backend.held.push_back(Held{invocation, handle, 2, g_variant_ref_sink(empty_results()), {}});
      return;
    }
    export_session(session_path, "shortcuts");
    // The shortcuts the application already has: the frontend 1.16 passes this entry on and
    // complains when a backend leaves it out. Where the user assigns the keys, those given under
    // this handle token before.
    GVariantBuilder results, kept;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_init(&kept, G_VARIANT_TYPE("a(sa{sv})"));
    const std::string token = std::string(session_path).substr(std::string(session_path).rfind('/') + 1);
    // Both are needed: the mode in which the user assigns keys, and a trigger kept under this
    // token.
    if (const auto it = backend.assigned.find(token); backend.user_assigns && it != backend.assigned.end()) {
      GVariantBuilder shown;
      g_variant_builder_init(&shown, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&shown, "{sv}", "trigger_description", g_variant_new_string(describe(it->second).c_str()));
      // Only the trigger is kept per token, not the shortcut's id, so the id is fixed here. A test
      // that relies on kept triggers has to use this one.
      g_variant_builder_add(&kept, "(s@a{sv})", "dictation", g_variant_builder_end(&shown));
      // Marks it as bound without a BindShortcuts call, so that Activate reaches the new session
      // straight away.
      backend.sessions[session_path].bound = {"dictation"};
    }
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&kept));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
  } else if (iface == kShortcutsInterface && name == "BindShortcuts") {
    bind_shortcuts(parameters, invocation);
  } else if (iface == kShortcutsInterface && name == "ListShortcuts") {
    const gchar *handle, *session_path;
    g_variant_get(parameters, "(&o&o)", &handle, &session_path);
    record({{"event", "shortcuts.list"}, {"session", session_path}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, empty_results()));
  } else if (iface == kRemoteInterface && name == "CreateSession") {
    const gchar *handle, *session_path, *app_id;
    g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &session_path, &app_id, nullptr);
    export_session(session_path, "remote");
    record({{"event", "remote.create_session"}, {"session", session_path}, {"app_id", app_id}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, empty_results()));
  } else if (iface == kRemoteInterface && name == "SelectDevices") {
    select_devices(parameters, invocation);
  } else if (iface == kRemoteInterface && name == "Start") {
    start_remote(parameters, invocation);
  } else if (iface == kRemoteInterface && (name == "NotifyKeyboardKeysym" || name == "NotifyKeyboardKeycode")) {
    const gchar* session_path;
    gint32 key;
    guint32 state;
    g_variant_get(parameters, "(&o@a{sv}iu)", &session_path, nullptr, &key, &state);
    const bool keysym = name == "NotifyKeyboardKeysym";
    record({{"event", keysym ? "remote.keysym" : "remote.keycode"},
            {"session", session_path},
            {keysym ? "keysym" : "keycode", key},
            {"state", state}});
    // Only keysyms are typed into X. Keycodes are logged and go no further.
    if (keysym) type_into_x(key, state);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (iface == "org.freedesktop.impl.portal.Request" && name == "Close") {
    record({{"event", "request.closed"}, {"request", path}});
    // The dialog of a call still waiting goes away: the call ends without an answer of the user.
    for (auto it = backend.held.begin(); it != backend.held.end(); ++it) {
      if (it->request != path) continue;
      // Replies with 2 in place of the prepared response and skips the answered callback, so a
      // closed bind leaves nothing bound. The prepared results are then released, as give() will
      // not run for this call.
      g_dbus_method_invocation_return_value(it->invocation, g_variant_new("(u@a{sv})", 2u, empty_results()));
      g_variant_unref(it->results);
      // Erasing invalidates the iterator, so the loop has to stop here. A request path stands for
      // one call.
      backend.held.erase(it);
      break;
    }
    unregister_request(path);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (iface == "org.freedesktop.impl.portal.Session" && name == "Close") {
    record({{"event", "session.closed"}, {"session", path}});
    // Removes the object and its record together, so later activations skip this session. A bind
    // still held for it can be answered afterwards, as its callback checks that the session
    // exists.
    if (const auto it = backend.sessions.find(path); it != backend.sessions.end()) {
      g_dbus_connection_unregister_object(backend.bus, it->second.registration);
      backend.sessions.erase(it);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (iface == "app.kivo.TestPortal") {
    if (name == "SetShortcutsGranted") {
      g_variant_get(parameters, "(b)", &backend.shortcuts_granted);
    } else if (name == "SetConsent") {
      g_variant_get(parameters, "(b)", &backend.consent);
    } else if (name == "RefuseNextDeviceSelection") {
      backend.refuse_selection = true;
    } else if (name == "SetUserAssigns") {
      gboolean assigns;
      g_variant_get(parameters, "(b)", &assigns);
      backend.user_assigns = assigns;
      if (!assigns) backend.assigned.clear();  // another desktop: nothing kept from before
    } else if (name == "SetSessionsFail") {
      g_variant_get(parameters, "(u)", &backend.sessions_fail);
    } else if (name == "AssignShortcut") {
      const gchar *id, *trigger;
      g_variant_get(parameters, "(&s&s)", &id, &trigger);
      // Replies here and returns, because the shared reply at the end of this branch carries no
      // value and a second reply is not allowed.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", assign_shortcut(id, trigger)));
      return;
    } else if (name == "SetHoldAnswers") {
      gboolean hold;
      g_variant_get(parameters, "(b)", &hold);
      backend.hold = hold;
      // Runs after the flag is cleared and before the reply, so once SetHoldAnswers(false)
      // returns, the waiting calls have been answered.
      if (!hold) release_held();
    } else {
      // Only Activate and Deactivate are left at this point, since GDBus turns away methods that
      // are not in the control interface's description.
      const gchar* id;
      g_variant_get(parameters, "(&s)", &id);
      const guint told = signal_shortcut(name == "Activate" ? "Activated" : "Deactivated", id);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", told));
      return;
    }
    // Sent once the setting is in place, so a test that waits for the reply can rely on it for the
    // next portal call.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s.%s", interface,
                                          method);
  }
}

// Answers by property name first. Anything else is a version: 2 for remote desktop, 1 for global
// shortcuts and session objects.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                       GError**, gpointer) {
  const std::string iface = interface, property = name;
  if (property == "AvailableDeviceTypes") return g_variant_new_uint32(backend.devices);
  if (iface == kRemoteInterface) return g_variant_new_uint32(2);
  return g_variant_new_uint32(1);
}

}  // namespace

// Exits with 2 for bad arguments, and with 1 when the display or the bus cannot be reached or the
// bus name is lost.
int main(int argc, char** argv) {
  std::string log_path;
  bool type_into_display = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that lacks its value fails this test and ends in the final else, as an unknown
    // option does.
    if (arg == "--log" && i + 1 < argc) log_path = argv[++i];
    else if (arg == "--devices" && i + 1 < argc) backend.devices = static_cast<uint32_t>(std::stoul(argv[++i]));
    else if (arg == "--type-into-x") type_into_display = true;
    else return 2;
  }
  if (log_path.empty()) return 2;
  // Appends, so an existing log is kept when the backend is started again with the same path.
  backend.log.open(log_path, std::ios::app);
  // The display is opened only on request. Otherwise the pointer stays null, and type_into_x
  // returns at once.
  if (type_into_display && !(backend.x = XOpenDisplay(nullptr))) return 1;

  GError* error = nullptr;
  backend.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!backend.bus) {
    g_printerr("kivo-test-portal: %s\n", error->message);
    return 1;
  }
  backend.portal_info = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  backend.objects_info = g_dbus_node_info_new_for_xml(kObjectsXml, nullptr);
  backend.control_info = g_dbus_node_info_new_for_xml(kControlXml, nullptr);
  // The interface array ends with a null pointer. Both portals share one object path and differ
  // only by interface.
  for (GDBusInterfaceInfo** info = backend.portal_info->interfaces; *info; ++info)
    g_dbus_connection_register_object(backend.bus, kPortalPath, *info, &vtable, nullptr, nullptr, nullptr);
  g_dbus_connection_register_object(backend.bus, kControlPath, backend.control_info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  // The name last: whoever sees it owned finds every object in place.
  g_bus_own_name_on_connection(
      backend.bus, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, nullptr, nullptr);
  // Calls are dispatched from this loop, so none is handled before it runs. Nothing here quits it:
  // the process ends when it is killed or when the callback above exits because the name was lost
  // or could not be had.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
