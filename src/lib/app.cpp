#include "lib/app.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "kivo/config.h"
#include "lib/placement.h"
#include "common/text.h"
#include "lib/windows.h"
#include "common/assets.h"
#include "update/updater.h"

namespace kivo {

std::string start_failure_text(std::string_view description) {
  return fill("Kivo n'a pas pu démarrer: {}", {description});
}

bool running_from_image(std::string_view path) {
  return path.starts_with("/Volumes/") || path.find("/AppTranslocation/") != std::string_view::npos;
}

const char kRunningFromImageText[] =
    "Kivo est lancé depuis l’image disque : il ne peut pas se mettre à jour là. Quitte-le, glisse-le dans le "
    "dossier Applications, puis relance-le depuis là.";

AppOptions default_app_options() {
  return AppOptions{config::server_url, api::HttpOptions{}, ControllerTiming{}, update::configured_update_settings()};
}

App::App(Platform platform, AppOptions options)
    : platform_(platform),
      settings_store_([this] { return data_dir(); }),
      history_store_([this] { return data_dir(); }),
      server_(std::move(options.server_url), std::move(options.http)),
      delivery_(platform.clipboard, platform.keyboard, platform.shell),
      timing_(options.timing),
      update_settings_(std::move(options.update)),
      event_log_(config::event_log ? [&]() -> std::optional<std::filesystem::path> {
        auto dir = platform.system.app_data_dir(config::app_id);
        if (!dir || !ensure_directory(*dir)) return std::nullopt;
        return *dir / "events.log";
      }()
                                   : std::nullopt),
      async_pool_(std::make_unique<TaskPool>(4)),
      blocking_pool_(std::make_unique<TaskPool>(4)),
      dispatcher_([this](std::function<void()> job) { async_pool_->submit(std::move(job)); }) {
  register_commands();
}

App::~App() {
  // Jobs on the asynchronous pool (a dictation still with the server, say) wait on the blocking
  // pool and use the rest of the app: let them finish while everything they use still exists.
  async_pool_.reset();
  blocking_pool_.reset();
}

std::optional<std::filesystem::path> App::data_dir() const {
  return platform_.system.app_data_dir(config::app_id);
}

int App::run() {
  // Start sequence. The shell owns the single-instance service: a later copy hands over inside
  // `run` and returns 0 there. Global hotkeys, the login item and updates join as services of
  // their own, registered here in that order, before the shell is built.
  ShellHooks hooks;
  hooks.on_command = [this](std::string_view name, const Json& args, Reply reply) {
    on_command(name, args, std::move(reply));
  };
  hooks.on_setup = [this] { return setup(); };
  hooks.on_second_launch = [this] { show_main(); };
  hooks.on_close_requested = [this](std::string_view label) { return on_close_requested(label); };

  auto status = platform_.shell.run(application_windows(), std::move(hooks));
  if (!status) {
    std::cerr << start_failure_text(status.error()) << std::endl;
    return 1;
  }
  return *status;
}

std::expected<void, std::string> App::setup() {
  // 1. No Dock icon until the main window shows.
  platform_.shell.set_presence(Presence::tray_only);
  // 2. Settings (never fails). First, what writes and update installations cut short by a
  // crash left behind: nothing writes these files or installs yet.
  if (const auto path = settings_store_.settings_path()) remove_write_leftovers(*path);
  if (const auto path = history_store_.history_path()) remove_write_leftovers(*path);
  if (const auto exe = platform_.system.executable_path()) update::remove_install_leftovers(*exe);
  shared_.settings.replace(settings_store_.load_settings());
  // 3. The lone-key trigger, and the desktop-wide key events that feed it (installed once).
  if (solo_.set_callback([this](solo::TriggerEvent e) {
        platform_.shell.run_on_main([this, e] {
          if (e == solo::TriggerEvent::press) on_trigger_pressed();
          else if (e == solo::TriggerEvent::release) on_trigger_released();
          else on_trigger_cancelled();
        });
      })) {
    platform_.key_monitor.start([this](const KeyEvent& event) { solo_.on_key_event(event); });
  }
  platform_.hotkeys.set_handler([this](bool pressed) {
    if (pressed) on_trigger_pressed();
    else on_trigger_released();
  });
  // 4. The stored shortcut; without it the application still runs, with no trigger.
  if (auto armed = apply_shortcut(shared_.settings.copy().shortcut); !armed) std::cerr << armed.error() << std::endl;
  // 5. The island hangs at the top of the primary monitor; measured once.
  const Placement placement = place_island(platform_.shell, platform_.desktop);
  shared_.placement.replace(placement);
  // 6. The first status, carrying the placement and never a tone.
  send_island_message(IslandMessage{"idle", std::nullopt, std::nullopt, std::nullopt, false, placement});
  // 7. The tray icon; without it the application could not be reached, so the start fails.
  if (auto tray = build_tray(); !tray) return tray;
  // 8. Without a session the main window shows, so the user meets the sign-in form.
  if (!signed_in()) show_main();
  return {};
}

bool App::on_close_requested(std::string_view label) {
  if (label != "main") return false;
  // Hidden, never destroyed, so the page keeps its state for the next showing.
  platform_.shell.hide("main");
  platform_.shell.set_presence(Presence::tray_only);
  return true;
}

void App::on_command(std::string_view name, const Json& args, Reply reply) {
  if (event_log_.enabled()) {
    reply = [this, command = std::string(name), inner = std::move(reply)](Answer answer) {
      event_log_.answer(command, answer);
      inner(std::move(answer));
    };
  }
  dispatcher_.dispatch(name, args, reply);
}

void App::emit(std::string_view window, std::string_view event, const Json& payload) {
  emit_text(window, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void App::emit_text(std::string_view window, std::string_view event, std::string payload) {
  if (event_log_.enabled()) event_log_.event(window, event, Json::parse(payload, nullptr, false));
  platform_.shell.run_on_main([this, window = std::string(window), event = std::string(event),
                               text = std::move(payload)] { platform_.shell.emit(window, event, text); });
}

void App::show_main(std::optional<std::string> tab) {
  // Window operations belong to the main thread, whoever asks.
  platform_.shell.run_on_main([this, tab = std::move(tab)] {
    auto& shell = platform_.shell;
    shell.set_presence(Presence::windowed);
    if (!shell.exists("main")) return;
    shell.show("main");
    shell.focus("main");
    if (tab) {
      shared_.pending_tab.replace(*tab);
      emit("main", "open-tab", Json(*tab));
    }
  });
}

WindowSpec web_window_spec() {
  WindowSpec web;
  web.label = "web";
  web.title = config::product_name;
  web.width = 1180;
  web.height = 820;
  web.min_size = {{420, 560}};
  web.centred = true;
  web.bridge = false;
  return web;
}

void App::open_web_window() {
  const std::string url = server_.server_base_url() + "/accueil";
  // Only a web address is handed to the window; anything else stays unopened.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return;
  platform_.shell.open_remote_window(web_window_spec(), url);
}

std::expected<void, std::string> App::build_tray() {
  TraySpec tray;
  tray.id = "tray";
  tray.tooltip = config::product_name;
  const auto icon = find_image("/tray.png");
  if (!icon) return std::unexpected(std::string("icône de la barre d’état introuvable"));
  tray.icon_png = *icon;
  tray.items = {{"open", "Ouvrir Kivo"}, {"history", "Historique"}, {"settings", "Réglages"}, {"", ""},
                {"quit", "Quitter Kivo"}};
  return platform_.shell.create_tray(tray, [this](std::string_view id) { on_tray_item(id); });
}

void App::on_tray_item(std::string_view id) {
  if (id == "open") open_web_window();
  else if (id == "history") show_main("history");
  else if (id == "settings") show_main("settings");
  else if (id == "quit") platform_.shell.exit(0);
}

void App::send_island_message(const IslandMessage& message) {
  emit_text("island", "island", island_message_json(message));
}

void App::set_island_status(std::string state, std::optional<std::string> label) {
  const bool sound = shared_.settings.copy().sounds;
  send_island_message(IslandMessage{std::move(state), std::move(label), std::nullopt, std::nullopt, sound, std::nullopt});
}

void App::send_level(float level) { emit_text("island", "level", level_json(level)); }

Answer App::copy_text(std::string_view text) { return Json(delivery_.write_clipboard(text)); }

Answer App::request_accessibility() { return Json(delivery_.accessibility_trusted(true)); }

Answer App::open_privacy(std::string_view kind) {
  // The page's text only chooses between two fixed programs; it is never passed on.
  if (kind == "microphone") platform_.desktop.open_microphone_settings();
  else platform_.desktop.open_accessibility_settings();
  return Json(nullptr);
}

Answer App::open_kivo() {
  open_web_window();
  return Json(nullptr);
}

Answer App::app_state() {
  const bool has_session = signed_in();  // the token itself never leaves this line
  const Settings settings = shared_.settings.copy();
  const bool can_type = delivery_.accessibility_trusted(false);

  bool notch;
  std::optional<std::string> tab;
  bool misplaced;
  {
    std::lock_guard placement(shared_.placement.mutex);
    notch = shared_.placement.value.top_cutout;
    std::lock_guard pending(shared_.pending_tab.mutex);
    tab = std::exchange(shared_.pending_tab.value, std::nullopt);
    const auto exe = platform_.system.executable_path();
    misplaced = exe && running_from_image(exe->string());
  }

  Json reply = Json::object();
  reply["signedIn"] = has_session;
  reply["settings"] = settings_to_json(settings);
  reply["server"] = config::server_url;
  reply["canType"] = can_type;
  reply["notch"] = notch;
  reply["version"] = config::version;
  reply["platform"] = "linux";
  reply["tab"] = tab ? Json(*tab) : Json(nullptr);
  reply["misplaced"] = misplaced;
  return reply;
}

Answer App::island_ready() {
  const Placement p = shared_.placement.copy();
  Json reply = Json::object();
  reply["notch"] = p.top_cutout;
  reply["notchWidth"] = std::isfinite(p.top_cutout_width) ? Json(p.top_cutout_width) : Json(nullptr);
  return reply;
}

}  // namespace kivo
