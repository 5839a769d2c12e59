#pragma once
// The tray icon as a StatusNotifierItem through libayatana-appindicator: the desktop's panel
// shows the icon and the menu, whichever toolkit draws it.
//
// Thread contract: main thread only; menu items are reported on the main thread.

#include <glib.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace kivo::linux_desktop {

class AppIndicatorTray {
 public:
  AppIndicatorTray() = default;
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;
  ~AppIndicatorTray();

  // Publishes the icon and its menu under `app_id`; `on_item` gets the id of each chosen item.
  // A failure when the icon or its menu cannot be made.
  std::expected<void, Failure> create(const std::string& app_id, const TraySpec& spec,
                                      std::function<void(std::string_view id)> on_item);

  // Whether a tray host (a StatusNotifierWatcher on the session bus) shows the icon; followed
  // from `create` on: the indicator registers with a host that comes later by itself.
  bool host_present() const { return host_present_; }
  // `changed` is called on the main thread when a host comes or goes.
  void set_host_listener(std::function<void()> changed) { host_changed_ = std::move(changed); }

 private:
  void chosen(const char* id);
  void host_seen(bool present);

  void* indicator_ = nullptr;  // the AppIndicator, a GObject
  std::function<void(std::string_view)> on_item_;
  bool host_present_ = true;
  guint host_watch_ = 0;
  std::function<void()> host_changed_;
};

}  // namespace kivo::linux_desktop
