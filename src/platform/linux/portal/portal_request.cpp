#include "platform/linux/portal/portal_request.h"

#include <atomic>

namespace kivo::linux_desktop::portal {

namespace {

constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
// Reading the properties of a portal that the bus starts on demand may take a moment; one that
// does not answer within this long is treated as missing.
constexpr int kProbeTimeoutMs = 5000;

uint32_t uint_property(GVariant* properties, const char* name) {
  guint32 value = 0;
  return properties && g_variant_lookup(properties, name, "u", &value) ? value : 0;
}

// The interface's properties, or nothing when the portal does not offer it.
Variant properties(GDBusConnection* bus, const char* interface) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "GetAll",
                                                g_variant_new("(s)", interface), G_VARIANT_TYPE("(a{sv})"),
                                                G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
  if (!reply) {
    g_error_free(error);  // no portal, or not this interface: nothing offered
    return nullptr;
  }
  GVariant* dict = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  return adopt(dict);
}

// The path of the Request a call made with `token` on `bus` gets: the caller's unique name
// without its colon, dots as underscores.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

}  // namespace

Offer probe(GDBusConnection* bus) {
  Offer offer;
  if (!bus) return offer;
  if (const Variant shortcuts = properties(bus, kGlobalShortcuts))
    offer.global_shortcuts_version = uint_property(shortcuts.get(), "version");
  if (const Variant remote = properties(bus, kRemoteDesktop)) {
    offer.remote_desktop_version = uint_property(remote.get(), "version");
    offer.remote_desktop_devices = uint_property(remote.get(), "AvailableDeviceTypes");
  }
  return offer;
}

Variant adopt(GVariant* value) {
  if (!value) return nullptr;
  return Variant(g_variant_ref_sink(value), g_variant_unref);
}

std::string new_token() {
  static std::atomic<unsigned> counter{0};
  return "kivo" + std::to_string(++counter);
}

struct Request::State : std::enable_shared_from_this<Request::State> {
  GDBusConnection* bus = nullptr;
  std::string path;
  guint subscription = 0;
  GCancellable* cancellable = nullptr;
  Handler handler;
  bool answered = false;

  void subscribe(const std::string& at);
  void unsubscribe() {
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = 0;
  }
  // Hands the response over once; the handler may destroy the Request, so nothing of it is used
  // after the call.
  void finish(const Response& response) {
    if (answered) return;
    answered = true;
    unsubscribe();
    Handler call = std::move(handler);
    call(response);
  }
};

namespace {

// Signal and call callbacks hold the state weakly: a Request destroyed meanwhile is not called.
using WeakState = std::weak_ptr<Request::State>;

void free_weak(gpointer data) { delete static_cast<WeakState*>(data); }

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  const auto state = static_cast<WeakState*>(data)->lock();
  if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  Response response;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
  response.results = adopt(results);
  state->finish(response);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const auto state = weak->lock();
  if (!reply) {
    if (state) state->finish(Response{2, nullptr, error->message});
    g_error_free(error);
    return;
  }
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  // A portal older than the token convention names the Request itself: follow it there.
  if (state && !state->answered && state->path != handle) {
    state->path = handle;
    state->unsubscribe();
    state->subscribe(state->path);
  }
  g_variant_unref(reply);
}

}  // namespace

void Request::State::subscribe(const std::string& at) {
  subscription = g_dbus_connection_signal_subscribe(bus, kBusName, kRequestInterface, "Response", at.c_str(), nullptr,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                                    new WeakState(weak_from_this()), free_weak);
}

Request::Request(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
                 const std::string& token, Handler handler)
    : state_(std::make_shared<State>()) {
  state_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  state_->handler = std::move(handler);
  state_->cancellable = g_cancellable_new();
  state_->path = request_path(bus, token);
  state_->subscribe(state_->path);
  g_dbus_connection_call(bus, kBusName, kObjectPath, interface, method, parameters, G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, state_->cancellable, on_reply, new WeakState(state_));
}

Request::~Request() {
  if (!state_->answered) {
    state_->answered = true;
    state_->unsubscribe();
    g_cancellable_cancel(state_->cancellable);
    // The desktop takes away whatever it shows for this call; an error (the Request is already
    // gone, or not made yet) changes nothing.
    g_dbus_connection_call(state_->bus, kBusName, state_->path.c_str(), kRequestInterface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  g_object_unref(state_->cancellable);
  g_object_unref(state_->bus);
}

GVariant* options(const std::string& token, const std::function<void(GVariantBuilder*)>& more) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (more) more(&builder);
  return g_variant_builder_end(&builder);
}

std::string session_handle(const Response& response) {
  if (!response.results) return {};
  GVariant* value = g_variant_lookup_value(response.results.get(), "session_handle", nullptr);
  if (!value) return {};
  std::string handle;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    handle = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return handle;
}

void close_session(GDBusConnection* bus, const std::string& session) {
  if (session.empty()) return;
  g_dbus_connection_call(bus, kBusName, session.c_str(), kSession, "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         -1, nullptr, nullptr, nullptr);
}

std::string lookup_string(GVariant* dict, const char* key) {
  const gchar* value = nullptr;
  if (dict && g_variant_lookup(dict, key, "&s", &value)) return value;
  return {};
}

}  // namespace kivo::linux_desktop::portal
