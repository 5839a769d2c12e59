// The application's actions on its bus name: the dictation trigger and the tray's items.
#include "platform/linux/gtk/gtk_shell.h"

#include <string_view>

#include "platform/linux/gtk/gtk_texts.h"

namespace kivo::linux_desktop {

// The trigger as actions on the application's bus name, so that a key bound in the desktop's own
// settings or in the compositor's configuration can drive a dictation where no global grab
// reaches every application (Wayland sessions):
//   gapplication action <app id> dictation-press
void GtkShell::export_dictation_actions() {
  struct Entry {
    const char* name;
    TriggerEvent action;
  };
  static constexpr Entry entries[] = {{"dictation-press", TriggerEvent::press},
                                      {"dictation-release", TriggerEvent::release},
                                      {"dictation-toggle", TriggerEvent::toggle}};
  for (const Entry& entry : entries) {
    GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
    g_object_set_data(G_OBJECT(action), "kivo-dictation-action", GINT_TO_POINTER(static_cast<int>(entry.action)));
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       // Before the windows and the application's state exist there is nothing
                       // to start.
                       if (!self->started_ || !self->hooks_.on_dictation_action) return;
                       const int value = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(action), "kivo-dictation-action"));
                       self->hooks_.on_dictation_action(static_cast<TriggerEvent>(value));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
}

std::expected<void, Failure> GtkShell::create_tray(const TraySpec& spec,
                                                   std::function<void(std::string_view)> on_item) {
  // Each item as an action of the application as well: the desktop entry names them, so the
  // launcher's menu, `gapplication action` and D-Bus activation reach them without a tray.
  tray_item_ = on_item;
  for (const TrayItem& item : spec.items) {
    if (item.id.empty() || g_action_map_lookup_action(G_ACTION_MAP(app_), item.id.c_str())) continue;
    GSimpleAction* action = g_simple_action_new(item.id.c_str(), nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       if (self->tray_item_) self->tray_item_(g_action_get_name(G_ACTION(action)));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
  tray_->set_host_listener([this] {
    if (hooks_.on_tray_changed) hooks_.on_tray_changed();
  });
  return tray_->create(app_id_, spec, std::move(on_item));
}

std::string GtkShell::tray_missing() const {
  if (tray_->host_present()) return {};
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  const bool gnome = desktop && std::string_view(desktop).find("GNOME") != std::string_view::npos;
  return tray_missing_text(gnome);
}

}  // namespace kivo::linux_desktop
