/*
 * Runs a small D-Bus service on a GLib main context of its own. The constructor starts a thread in
 * serve(), which connects, exports the watcher object, asks for the name and runs the loop, and it
 * blocks until answer() reports how that went, so ok() is settled by the time a test can call it.
 * Registrations arrive on the serving thread and go into the list that items() copies out, both
 * under one mutex. The destructor ends the loop and joins the thread before freeing what that
 * thread uses.
 */
#pragma once
// A desktop's tray host as far as an application sees it: org.kde.StatusNotifierWatcher on a
// session bus, recording the items that register with it. It serves from a thread of its own,
// so a test can bring it up while the application runs, and take it down again.

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kivo::testing {

class TrayHost {
 public:
  // Serves on the bus at `address` until destroyed; `ok()` once the name is owned.
  explicit TrayHost(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Started in the body, not the initialiser list: serve() uses the mutex and flags, which are
    // declared after `thread_` and so constructed later.
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return answered_; });
  }
  ~TrayHost() {
    // The quit is queued on the context and runs on the serving thread. If serve() failed before
    // its loop, nothing dispatches it and the thread ends by itself.
    g_main_context_invoke(
        context_, [](gpointer loop) -> gboolean { return g_main_loop_quit(static_cast<GMainLoop*>(loop)), FALSE; },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // The serving thread and the D-Bus callbacks hold `this`, so the object must stay where it is.
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool ok() const {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  // The service names items registered with, in order.
  std::vector<std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  // GDBus checks incoming calls against this description, so the handler can unpack its one string
  // without testing the type.
  static constexpr char kXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

  void serve(const std::string& address) {
    // Callbacks go to the context that is the thread's default when the object and name are
    // registered. Without this they would wait on the global one, and the constructor with them.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<TrayHost*>(data);
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // An item may name its object path instead of a bus name: then it is the sender's.
            const std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
            {
              std::lock_guard lock(self->mutex_);
              // An item that registers twice is listed twice.
              self->items_.push_back(name);
            }
            g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                          "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", name.c_str()), nullptr);
          }
          // RegisterStatusNotifierHost also ends here, with an empty reply and nothing recorded.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer data) -> GVariant* {
          auto* self = static_cast<TrayHost*>(data);
          const std::string_view name = property;
          if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (name == "ProtocolVersion") return g_variant_new_int32(0);
          GVariantBuilder list;
          g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
          std::lock_guard lock(self->mutex_);
          for (const auto& item : self->items_) g_variant_builder_add(&list, "s", item.c_str());
          return g_variant_builder_end(&list);
        },
        nullptr,
        {}};
    guint owner = 0;
    if (bus && info) {
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      // If another connection has the name, this one is queued and the lost callback runs, giving
      // answer(false).
      owner = g_bus_own_name_on_connection(
          bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayHost*>(data)->answer(true); },
          [](GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayHost*>(data)->answer(false); }, this,
          nullptr);
      g_main_loop_run(loop_);
      g_bus_unown_name(owner);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    } else {
      // A failure must answer too, or the constructor would wait forever.
      answer(false);
    }
    if (info) g_dbus_node_info_unref(info);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }
  void answer(bool owned) {
    std::lock_guard lock(mutex_);
    // Only the first answer counts: a name gained or lost later leaves ok() as it was.
    if (answered_) return;
    answered_ = true;
    owned_ = owned;
    ready_.notify_all();
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool answered_ = false;
  bool owned_ = false;
  std::vector<std::string> items_;
};

}  // namespace kivo::testing
