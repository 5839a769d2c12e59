#pragma once
// The application: start-up, the shared state, and the wiring between the desktop services, the
// pages and the parts that do the work (the dictation controller, the account, settings and
// update commands). Everything that touches the desktop goes through the platform interfaces,
// so the whole of it runs against fakes in tests.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/server.h"
#include "lib/account_commands.h"
#include "lib/delivery.h"
#include "lib/dictation_controller.h"
#include "lib/dispatcher.h"
#include "lib/event_log.h"
#include "lib/history.h"
#include "lib/kept.h"
#include "lib/pages.h"
#include "lib/settings.h"
#include "lib/settings_commands.h"
#include "lib/shared.h"
#include "lib/shortcut.h"
#include "lib/task_pool.h"
#include "lib/update_commands.h"
#include "platform/audio.h"
#include "platform/clipboard.h"
#include "platform/credentials.h"
#include "platform/desktop.h"
#include "platform/hotkeys.h"
#include "platform/keyboard.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/trigger.h"
#include "update/updater.h"

namespace kivo {

struct Platform {
  Shell& shell;
  System& system;
  Credentials& credentials;
  Clipboard& clipboard;
  Keyboard& keyboard;
  Desktop& desktop;
  AudioInput& audio;
  Hotkeys& hotkeys;
  KeyMonitor& key_monitor;
  LoginItem& login_item;
};

struct AppOptions {
  std::string server_url;  // the compiled-in origin unless a test points elsewhere
  api::HttpOptions http;   // 120 s for the whole exchange
  ControllerTiming timing;
  update::UpdaterSettings update;                     // the compiled-in feed and key unless a test points elsewhere
  unsigned island_reload_every = kIslandReloadEvery;  // dictations; 0: never
};
AppOptions default_app_options();

class App {
 public:
  explicit App(Platform platform, AppOptions options = default_app_options());
  ~App();

  // Runs the start sequence and the event loop; returns the process's exit status.
  int run();

  Shared& shared() { return shared_; }
  const SettingsStore& settings_store() const { return settings_store_; }
  const HistoryStore& history_store() const { return history_store_; }
  KeptStore& kept_store() { return kept_store_; }
  const api::ServerClient& server() const { return server_; }
  const Dispatcher& dispatcher() const { return dispatcher_; }

  Pages& pages() { return pages_; }
  DictationController& dictation() { return dictation_; }
  ShortcutBinding& shortcut() { return shortcut_; }
  AccountCommands& account() { return account_; }
  SettingsCommands& settings_commands() { return settings_commands_; }
  UpdateCommands& updates() { return updates_; }
  TextDelivery& delivery() { return delivery_; }

  // Whether a session is open, as known in memory: read from the credential store once at
  // start, then changed by signing in and out. Any thread; never waits.
  bool signed_in() const { return shared_.signed_in.load(); }

  // Shows the server's home page in the `web` window, creating it when needed. Main thread.
  void open_web_window();
  // What the tray menu does with a chosen item. Main thread.
  void on_tray_item(std::string_view id);

  // Ends the application with status 0 at once, whatever is running: the exchanges with the
  // server are cut short and what they would have brought is dropped (nothing is pasted,
  // stored or shown after this). Main thread.
  void quit();

  // Bodies of the commands that only read the application's state or hand over to the desktop.
  Answer app_state();
  Answer island_ready();
  Answer copy_text(std::string_view text);
  Answer request_accessibility();
  Answer open_privacy(std::string_view kind);
  Answer open_kivo();
  // The kept dictations as the history tab lists them, newest first.
  Answer kept();
  Answer delete_kept(std::string_view id);

  // The executable to start in place of this process once the event loop has ended, after an
  // update was installed.
  std::optional<std::filesystem::path> relaunch_target() { return updates_.relaunch_target(); }

  // The hooks the shell calls (public for tests, which drive them as the shell would).
  void on_command(std::string_view name, const Json& args, Reply reply);
  std::expected<void, std::string> setup();
  bool on_close_requested(std::string_view label);

 private:
  void register_commands();
  // The trigger, from the shortcut binding or from the desktop's actions. Main thread.
  void on_trigger(TriggerEvent event);
  std::expected<void, Failure> build_tray();
  std::optional<std::filesystem::path> data_dir() const;

  void begin_quitting();
  void on_session_refused(const Failure& failure);

  Platform platform_;
  Shared shared_;
  // Every exchange with the server and the update host watches it; quitting sets it.
  std::shared_ptr<api::Cancellation> cancel_ = std::make_shared<api::Cancellation>();
  SettingsStore settings_store_;
  HistoryStore history_store_;
  KeptStore kept_store_;
  api::ServerClient server_;
  TextDelivery delivery_;
  EventLog event_log_;
  Pages pages_;
  std::unique_ptr<TaskPool> async_pool_;        // asynchronous commands
  std::unique_ptr<TaskPool> dictation_worker_;  // the processing of each recording, in turn
  std::unique_ptr<TaskPool> blocking_pool_;     // waits and sleeps that must not hold up the above
  ShortcutBinding shortcut_;
  DictationController dictation_;
  AccountCommands account_;
  SettingsCommands settings_commands_;
  UpdateCommands updates_;
  Dispatcher dispatcher_;
};

// The `web` window: the server's home page, framed and resizable.
WindowSpec web_window_spec();

}  // namespace kivo
