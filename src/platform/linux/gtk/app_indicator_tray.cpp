#include "platform/linux/gtk/app_indicator_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/linux/gtk/gtk_texts.h"

namespace kivo::linux_desktop {

namespace {
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
}  // namespace

AppIndicatorTray::~AppIndicatorTray() {
  if (host_watch_) g_bus_unwatch_name(host_watch_);
  if (indicator_) g_object_unref(indicator_);
}

void AppIndicatorTray::host_seen(bool present) {
  if (present == host_present_) return;
  host_present_ = present;
  std::cerr << "Kivo: tray: " << (present ? "a tray host appeared: the icon shows" : "the tray host went away")
            << std::endl;
  if (host_changed_) host_changed_();
}

void AppIndicatorTray::chosen(const char* id) {
  if (on_item_ && id) on_item_(id);
}

std::expected<void, Failure> AppIndicatorTray::create(const std::string& app_id, const TraySpec& spec,
                                                      std::function<void(std::string_view)> on_item) {
  // The indicator finds its image by name in a folder: write the compiled-in one there. Named
  // "-symbolic", the panel recolours it to its own text colour, light or dark.
  const std::string dir = std::string(g_get_user_runtime_dir()) + "/" + app_id + "/tray";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return std::unexpected(Failure{kIconFolderFailedText, dir + ": " + std::strerror(errno)});
  const std::string icon = app_id + "-symbolic";
  const std::string file = dir + "/" + icon + ".svg";
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), spec.icon_svg.data(), static_cast<gssize>(spec.icon_svg.size()), &error)) {
    std::string message = error ? error->message : kWriteFailedText;
    g_clear_error(&error);
    return std::unexpected(Failure{icon_failed_text(message), file + ": " + message});
  }

  on_item_ = std::move(on_item);
  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& item : spec.items) {
    GtkWidget* entry =
        item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
    if (!entry) return std::unexpected(Failure{menu_item_failed_text(item.label), "GTK made no menu item"});
    if (!item.id.empty()) {
      g_object_set_data_full(G_OBJECT(entry), "kivo-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "kivo-id"));
                         static_cast<AppIndicatorTray*>(self)->chosen(id);
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  AppIndicator* indicator =
      app_indicator_new_with_path(app_id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  if (!indicator) return std::unexpected(Failure{kIndicatorFailedText, "libayatana-appindicator made no indicator"});
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = indicator;

  // Known at once, so that the first look at the settings says it; then followed.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean present = FALSE;
    if (owned) {
      g_variant_get(owned, "(b)", &present);
      g_variant_unref(owned);
    }
    host_present_ = present;
    host_watch_ = g_bus_watch_name_on_connection(
        bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<AppIndicatorTray*>(self)->host_seen(true);
        },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<AppIndicatorTray*>(self)->host_seen(false); },
        this, nullptr);
    g_object_unref(bus);
  } else {
    host_present_ = false;
  }
  std::cerr << "Kivo: tray: "
            << (host_present_ ? "StatusNotifierItem, shown by the desktop's tray host"
                              : "no tray host (org.kde.StatusNotifierWatcher) on the session bus: the icon shows "
                                "once one appears; the desktop entry's actions reach Kivo meanwhile")
            << std::endl;
  return {};
}

}  // namespace kivo::linux_desktop
