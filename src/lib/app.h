#pragma once
// The application: start-up, the shared state, the command surface and the window operations
// that other parts call. Everything that touches the desktop goes through the platform
// interfaces, so the whole of it runs against fakes in tests.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/server.h"
#include "lib/delivery.h"
#include "lib/dispatcher.h"
#include "lib/event_log.h"
#include "lib/history.h"
#include "lib/island.h"
#include "lib/settings.h"
#include "lib/shared.h"
#include "lib/task_pool.h"
#include "platform/clipboard.h"
#include "platform/credentials.h"
#include "platform/desktop.h"
#include "platform/audio.h"
#include "platform/hotkeys.h"
#include "platform/keyboard.h"
#include "solo/solo.h"
#include "update/updater.h"
#include "platform/shell.h"
#include "platform/system.h"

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

struct ControllerTiming {
  float min_duration = 0.4f;                       // seconds; shorter recordings are dropped
  std::chrono::milliseconds slow_answer{2200};    // then "Rédaction…"
};

// What the end of a recording hands to its processing task.
struct ProcessingJob {
  std::vector<uint8_t> wav;
  std::optional<std::string> app;
  std::string media_type;
  bool paste = true;
};

struct AppOptions {
  std::string server_url;  // the compiled-in origin unless a test points elsewhere
  api::HttpOptions http;   // 120 s for the whole exchange
  ControllerTiming timing;
  update::UpdaterSettings update;  // the compiled-in feed and key unless a test points elsewhere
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
  const api::ServerClient& server() const { return server_; }
  const Dispatcher& dispatcher() const { return dispatcher_; }

  // Sends `kivo:<event>` to a window's page; callable from any thread, fire and forget.
  void emit(std::string_view window, std::string_view event, const Json& payload);
  // The same with the payload already written as JSON text.
  void emit_text(std::string_view window, std::string_view event, std::string payload);

  // Brings the main window forward; with a tab, also asks its page to switch to it. Any thread.
  void show_main(std::optional<std::string> tab = std::nullopt);
  // Shows the server's home page in the `web` window, creating it when needed. Main thread.
  void open_web_window();
  // What the tray menu does with a chosen item. Main thread.
  void on_tray_item(std::string_view id);

  // Trigger events, from the key combination or the lone key. Main thread.
  void on_trigger_pressed();
  void on_trigger_released();
  void on_trigger_cancelled();
  // Arms the trigger described by a `shortcut` setting; a French text when it cannot.
  std::expected<void, std::string> apply_shortcut(const std::string& shortcut);
  solo::SoloTrigger& solo() { return solo_; }

  // The island's status and level. Any thread.
  void send_island_message(const IslandMessage& message);
  void set_island_status(std::string state, std::optional<std::string> label = std::nullopt);
  void send_level(float level);

  TextDelivery& delivery() { return delivery_; }

  // Bodies of the commands kept here.
  Answer app_state();
  Answer island_ready();
  Answer save_settings(const Json& next);
  Answer copy_text(std::string_view text);
  Answer request_accessibility();
  Answer open_privacy(std::string_view kind);
  Answer open_kivo();
  Answer sign_in(std::string_view email, std::string_view password);
  Answer sign_out();
  Answer history(std::string_view q);
  Answer check_update();
  // Nothing once the update is installed: the application is then restarting.
  std::optional<Answer> install_update();

  // The executable to start in place of this process once the event loop has ended, after an
  // update was installed.
  std::optional<std::filesystem::path> relaunch_target() { return relaunch_.copy(); }

  // Remembers a delivered dictation, newest first, and tells the main window.
  void append_history(std::optional<int64_t> id, std::string text, std::string title, std::string mode,
                      std::optional<std::string> app);
  // A non-empty token can be read from the credential store.
  bool signed_in();

  // The hooks the shell calls (public for tests, which drive them as the shell would).
  void on_command(std::string_view name, const Json& args, Reply reply);
  std::expected<void, std::string> setup();
  bool on_close_requested(std::string_view label);

 private:
  void register_commands();
  void begin_dictation();
  void end_dictation();
  void process_dictation(ProcessingJob job);
  template <typename T>
  T run_blocking(std::function<T()> work, T fallback);
  std::expected<void, std::string> build_tray();
  std::optional<std::filesystem::path> data_dir() const;

  Platform platform_;
  Shared shared_;
  SettingsStore settings_store_;
  HistoryStore history_store_;
  api::ServerClient server_;
  TextDelivery delivery_;
  ControllerTiming timing_;
  update::UpdaterSettings update_settings_;
  Locked<std::optional<std::filesystem::path>> relaunch_;
  solo::SoloTrigger solo_;
  EventLog event_log_;
  std::unique_ptr<TaskPool> async_pool_;     // asynchronous commands, dictation processing
  std::unique_ptr<TaskPool> blocking_pool_;  // waits and sleeps that must not hold up the above
  Dispatcher dispatcher_;
};

// The `web` window: the server's home page, framed and resizable.
WindowSpec web_window_spec();

// "Kivo n'a pas pu démarrer: <description>", the line written when the shell cannot be built.
std::string start_failure_text(std::string_view description);

// True when the executable runs from a mounted disk image or a translocated copy, where an
// update could not replace it.
bool running_from_image(std::string_view executable_path);

// Why `install_update` refuses to run from there.
extern const char kRunningFromImageText[];

}  // namespace kivo
