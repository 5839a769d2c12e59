/*
 * Resolves a bus name to its owner's unique name, then walks the owner's introspection data to
 * find the object path of its menu; the constructor does both and keeps the results for later
 * calls. Each request is a blocking D-Bus call through one helper, which reports failure as null.
 * Check found() before items() or click(), since both dereference the stored path. item_icon()
 * doesn't need the menu path: it searches the object tree again on each call.
 */
#pragma once
// Drives an application's tray menu the way a panel does: through the com.canonical.dbusmenu
// object it exports on the session bus; and reads the icon its StatusNotifierItem names.

#include <gio/gio.h>

#include <map>
#include <optional>
#include <string>

namespace kivo::testing {

class DBusMenu {
 public:
  // Finds the menu exported by the owner of `bus_name`.
  explicit DBusMenu(const std::string& bus_name) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                           g_variant_new("(s)", bus_name.c_str()));
    if (!owner) return;
    const gchar* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    // The "&s" format borrows the string from the reply, so it is copied here before the reply is
    // released.
    dest_ = unique;
    g_variant_unref(owner);
    path_ = find("/", "com.canonical.dbusmenu");
  }
  ~DBusMenu() {
    if (bus_) g_object_unref(bus_);
  }
  bool found() const { return path_.has_value(); }

  // Label → item id, for the top level of the menu ("" for separators is left out).
  std::map<std::string, int> items() {
    std::map<std::string, int> out;
    // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for all
    // properties. In the reply, child 1 is the root item and child 2 of that its children.
    GVariant* reply = call(dest_, *path_, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return out;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      // An item without a string label is skipped; when two items share a label, the later id
      // replaces the earlier.
      if (g_variant_lookup(props, "label", "&s", &label)) out[label] = id;
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return out;
  }

  // The icon a panel is told to show: the item's IconName, looked up in its IconThemePath.
  struct Icon {
    std::string name, theme_path;
  };
  std::optional<Icon> item_icon() {
    const auto item = find("/", "org.kde.StatusNotifierItem");
    if (!item) return std::nullopt;
    // A failed read or a non-string value gives an empty string, so an Icon can come back with
    // empty fields.
    auto property = [&](const char* name) -> std::string {
      GVariant* reply = call(dest_, *item, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
      if (!reply) return {};
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
      g_variant_unref(value);
      g_variant_unref(reply);
      return text;
    };
    return Icon{property("IconName"), property("IconThemePath")};
  }

  // True means the application answered the event call, not that the item's action has finished.
  bool click(int id) {
    GVariant* reply = call(dest_, *path_, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* args) {
    // Waits at most 5000 ms and discards the error. A floating args is consumed; the caller must
    // unref a non-null reply.
    return g_dbus_connection_call_sync(bus_, dest.c_str(), path.c_str(), iface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  // The first object at or below `path` that has `interface`.
  std::optional<std::string> find(const std::string& path, const char* interface) {
    GVariant* xml = call(dest_, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    if (!xml) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(xml, "(&s)", &text);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, nullptr);
    g_variant_unref(xml);
    if (!node) return std::nullopt;
    std::optional<std::string> found;
    if (g_dbus_node_info_lookup_interface(node, interface)) found = path;
    for (int i = 0; !found && node->nodes && node->nodes[i]; ++i)
      found = find((path == "/" ? "" : path) + "/" + node->nodes[i]->path, interface);
    g_dbus_node_info_unref(node);
    return found;
  }

  GDBusConnection* bus_ = nullptr;
  std::string dest_;
  std::optional<std::string> path_;
};

}  // namespace kivo::testing
