#pragma once
// The tray icon as a StatusNotifierItem through libayatana-appindicator: the desktop's panel
// shows the icon and the menu, whichever toolkit draws it.
//
// Thread contract: main thread only; menu items are reported on the main thread.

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

 private:
  void chosen(const char* id);

  void* indicator_ = nullptr;  // the AppIndicator, a GObject
  std::function<void(std::string_view)> on_item_;
};

}  // namespace kivo::linux_desktop
