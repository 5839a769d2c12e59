#include "lib/app.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/assets.h"
#include "kivo/config.h"
#include "lib/placement.h"
#include "lib/texts.h"
#include "lib/windows.h"
#include "update/updater.h"

namespace kivo {

AppOptions default_app_options() {
  AppOptions options{config::server_url, api::HttpOptions{}, ControllerTiming{}, update::configured_update_settings()};
  // Builds made for tests (those that keep the event log) can be pointed at a stand-in server
  // over HTTPS, trusting an authority made for the run; verification itself stays as it is.
  if constexpr (config::event_log) {
    if (const char* url = std::getenv("KIVO_TEST_SERVER_URL"); url && *url) options.server_url = url;
    if (const char* ca = std::getenv("KIVO_TEST_CA_FILE"); ca && *ca) options.http.ca_file = ca;
    if (const char* every = std::getenv("KIVO_TEST_ISLAND_RELOAD_EVERY"); every && *every)
      options.island_reload_every = static_cast<unsigned>(std::strtoul(every, nullptr, 10));
  }
  return options;
}

namespace {

api::HttpOptions watching(api::HttpOptions http, const std::shared_ptr<api::Cancellation>& cancel) {
  http.cancel = cancel;
  return http;
}

update::UpdaterSettings watching(update::UpdaterSettings update, const std::shared_ptr<api::Cancellation>& cancel) {
  update.feed_http.cancel = cancel;
  update.download_http.cancel = cancel;
  return update;
}

}  // namespace

App::App(Platform platform, AppOptions options)
    : platform_(platform),
      settings_store_([this] { return data_dir(); }),
      history_store_([this] { return data_dir(); }),
      kept_store_([this] { return data_dir(); }),
      server_(std::move(options.server_url), watching(std::move(options.http), cancel_)),
      delivery_(platform.clipboard, platform.keyboard, platform.shell),
      event_log_(config::event_log ? [&]() -> std::optional<std::filesystem::path> {
        auto dir = platform.system.app_data_dir(config::app_id);
        if (!dir || !ensure_directory(*dir)) return std::nullopt;
        return *dir / "events.log";
      }()
                                   : std::nullopt),
      pages_(platform.shell, event_log_, shared_, options.island_reload_every),
      async_pool_(std::make_unique<TaskPool>(4)),
      dictation_worker_(std::make_unique<TaskPool>(1)),
      blocking_pool_(std::make_unique<TaskPool>(4)),
      shortcut_(platform.hotkeys, platform.key_monitor),
      dictation_(DictationServices{platform.desktop, platform.audio, platform.credentials, server_, delivery_,
                                   history_store_, pages_, *dictation_worker_, *blocking_pool_, kept_store_,
                                   [this](const Failure& failure) { on_session_refused(failure); }},
                 shared_, options.timing),
      account_(server_, platform.credentials, settings_store_, history_store_, shared_),
      settings_commands_(shortcut_, platform.login_item, settings_store_, shared_),
      updates_(watching(std::move(options.update), cancel_), platform.system, platform.shell),
      dispatcher_([this](std::function<void()> job) { async_pool_->submit(std::move(job)); }) {
  register_commands();
}

App::~App() {
  // However the event loop ended, the work still running is not waited for: its exchanges are
  // cut short and its results dropped.
  begin_quitting();
  // A recording still running stops first, while the island and the event log its level
  // reports go to still exist.
  dictation_.discard_recording();
  // Jobs still running (a dictation, a command) wait on the blocking pool and use the rest of
  // the app: they end, quickly now, while everything they use still exists.
  dictation_worker_.reset();
  async_pool_.reset();
  blocking_pool_.reset();
}

void App::begin_quitting() {
  shared_.quitting.store(true);
  cancel_->cancel();
  delivery_.give_up();
}

void App::quit() {
  begin_quitting();
  platform_.shell.exit(0);
}

std::optional<std::filesystem::path> App::data_dir() const { return platform_.system.app_data_dir(config::app_id); }

int App::run() {
  // Start sequence. The shell owns the single-instance service: a later copy hands over inside
  // `run` and returns 0 there. Global hotkeys, the login item and updates join as services of
  // their own, registered here in that order, before the shell is built.
  ShellHooks hooks;
  hooks.on_command = [this](std::string_view name, const Json& args, Reply reply) {
    on_command(name, args, std::move(reply));
  };
  hooks.on_setup = [this] { return setup(); };
  hooks.on_second_launch = [this] { pages_.show_main(); };
  hooks.on_close_requested = [this](std::string_view label) { return on_close_requested(label); };
  hooks.on_dictation_action = [this](TriggerEvent event) { on_trigger(event); };
  hooks.on_quit_requested = [this] { quit(); };
  hooks.on_tray_changed = [this] { pages_.emit("main", "state-changed", Json(nullptr)); };
  hooks.on_page_lost = [this](std::string_view label) {
    if (label == "island") pages_.island_page_lost();
  };

  auto status = platform_.shell.run(application_windows(), std::move(hooks));
  if (!status) {
    std::cerr << start_failure_text(status.error()) << std::endl;
    return 1;
  }
  return *status;
}

void App::on_trigger(TriggerEvent event) {
  switch (event) {
    case TriggerEvent::press: return dictation_.on_trigger_pressed();
    case TriggerEvent::release: return dictation_.on_trigger_released();
    case TriggerEvent::cancel: return dictation_.on_trigger_cancelled();
    case TriggerEvent::toggle: return dictation_.on_toggle();
  }
}

std::expected<void, std::string> App::setup() {
  // 1. Only in the tray until the main window shows.
  platform_.shell.set_presence(Presence::tray_only);
  // 2. Settings (never fails). First, what writes and update installations cut short by a
  // crash left behind: nothing writes these files or installs yet.
  if (const auto path = settings_store_.settings_path()) remove_write_leftovers(*path);
  if (const auto path = history_store_.history_path()) remove_write_leftovers(*path);
  if (const auto exe = platform_.system.executable_path()) update::remove_install_leftovers(*exe);
  shared_.settings.replace(settings_store_.load_settings());
  // The session, read once here; from now on signing in and out keeps it, so that a key press
  // never waits for the credential store.
  // A stored token that no request could carry is no session: the user is asked to sign in.
  // A store that keeps its token locked holds a session all the same: a press says to unlock it.
  const TokenRead token = platform_.credentials.read_token();
  shared_.signed_in.store(!token || (*token && api::sendable_token(**token)));
  // 3. The lone-key trigger, the key combination and the desktop-wide key events that feed the
  // first, all to the dictation controller.
  shortcut_.connect([this](TriggerEvent event) { on_trigger(event); });
  // The keys changed in the desktop's own settings: the settings page shows them at once.
  platform_.hotkeys.set_route_listener([this] { pages_.emit("main", "state-changed", Json(nullptr)); });
  // 4. The stored shortcut; without it the application still runs, with no trigger. A desktop
  // that asks the user first answers later: the start does not wait for it.
  shortcut_.apply(shared_.settings.copy().shortcut, [](std::expected<void, Failure> armed) {
    if (armed) return;
    std::cerr << armed.error().user << std::endl;
    report_failure("shortcut", armed.error());
  });
  // 5. The island hangs at the top of the primary monitor, under the desktop's top bar; the
  // cut-out is measured once, the place followed (a panel that comes after Kivo at login).
  const Placement placement = place_island(platform_.shell, platform_.desktop);
  shared_.placement.replace(placement);
  platform_.desktop.set_layout_listener([this] { (void)place_island(platform_.shell, platform_.desktop); });
  // 6. The first status, carrying the placement and never a tone.
  pages_.send_island_message(
      IslandMessage{IslandState::idle, std::nullopt, std::nullopt, std::nullopt, false, placement});
  // 7. The tray icon; without it the application could not be reached, so the start fails: the
  // shell's fatal message gives the French text, the line before it the detail.
  if (auto tray = build_tray(); !tray) {
    report_failure("tray", tray.error());
    return std::unexpected(tray.error().user);
  }
  // 8. Without a session the main window shows, so the user meets the sign-in form.
  if (!signed_in()) pages_.show_main();
  return {};
}

bool App::on_close_requested(std::string_view label) {
  // The island is part of the desktop while Kivo runs, not a window the user closes: a window
  // manager asking (Alt+F4 with the pointer over it, a taskbar) is refused.
  if (label == "island") return true;
  if (label != "main") return false;
  // Hidden, never destroyed, so the page keeps its state for the next showing.
  platform_.shell.hide("main");
  platform_.shell.set_presence(Presence::tray_only);
  return true;
}

void App::on_command(std::string_view name, const Json& args, Reply reply) {
  // The page gets a failure's user text alone; here, where it is answered, the detail goes to
  // standard error.
  reply = [this, command = std::string(name), inner = std::move(reply)](Answer answer) {
    // After the quit nobody waits for an answer, and a cut-short exchange is no failure.
    if (shared_.quitting.load()) return inner(std::move(answer));
    if (!answer) report_failure(command, answer.error());
    if (event_log_.enabled()) event_log_.answer(command, answer);
    inner(std::move(answer));
  };
  dispatcher_.dispatch(name, args, reply);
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

std::expected<void, Failure> App::build_tray() {
  TraySpec tray;
  tray.id = "tray";
  tray.tooltip = config::product_name;
  const auto icon = find_image("/tray-symbolic.svg");
  if (!icon)
    return std::unexpected(Failure{kTrayImageMissingText, "no /tray-symbolic.svg among the compiled-in images"});
  tray.icon_svg = *icon;
  tray.items = {{"open", kOpenKivoItemText},
                {"history", kHistoryItemText},
                {"settings", kSettingsItemText},
                {"", ""},
                {"quit", kQuitItemText}};
  return platform_.shell.create_tray(tray, [this](std::string_view id) { on_tray_item(id); });
}

void App::on_tray_item(std::string_view id) {
  if (id == "open") open_web_window();
  else if (id == "history") pages_.show_main("history");
  else if (id == "settings") pages_.show_main("settings");
  else if (id == "quit") quit();
}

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

void App::on_session_refused(const Failure& failure) {
  account_.session_refused(failure.user);
  // The main window shows the sign-in form, saying why, with the e-mail filled in.
  pages_.emit("main", "state-changed", Json(nullptr));
  pages_.show_main();
}

Answer App::kept() {
  Json list = Json::array();
  for (const KeptDictation& k : kept_store_.list()) {
    Json entry = Json::object();
    entry["id"] = k.id;
    entry["at"] = k.context.at;
    entry["app"] = k.context.app ? Json(*k.context.app) : Json(nullptr);
    entry["failure"] = k.context.failure.value_or(kKeptInterruptedText);
    entry["sending"] = k.sending;
    list.push_back(std::move(entry));
  }
  return list;
}

Answer App::delete_kept(std::string_view id) {
  if (!valid_kept_id(id)) return std::unexpected(Failure{kNoLongerKeptText, "no such kept dictation"});
  kept_store_.remove(std::string(id));
  pages_.emit("main", "kept-updated", Json(nullptr));
  return Json(nullptr);
}

Answer App::app_state() {
  const bool has_session = signed_in();
  const Settings settings = shared_.settings.copy();
  const bool can_type = delivery_.accessibility_trusted(false);

  bool top_cutout;
  std::optional<std::string> tab;
  bool misplaced;
  {
    std::lock_guard placement(shared_.placement.mutex);
    top_cutout = shared_.placement.value.top_cutout;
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
  reply["notch"] = top_cutout;
  reply["version"] = config::version;
  reply["platform"] = "linux";
  reply["tab"] = tab ? Json(*tab) : Json(nullptr);
  reply["misplaced"] = misplaced;
  // How the shortcut reaches Kivo in this session, for the settings page.
  const ShortcutRoute route = platform_.hotkeys.route();
  reply["shortcutDescription"] = route.desktop_description;
  reply["shortcutHint"] = route.user_hint;
  reply["shortcutCommands"] = route.user_commands;
  reply["shortcutSettingsButton"] = route.settings_button;
  reply["soloUnavailable"] = platform_.key_monitor.unavailable_reason();
  reply["trayMissing"] = platform_.shell.tray_missing();
  // Why the sign-in form shows, when the server ended the session.
  const auto notice = has_session ? std::nullopt : shared_.sign_in_notice.copy();
  reply["signInNotice"] = notice ? Json(*notice) : Json(nullptr);
  return reply;
}

Answer App::island_ready() {
  // A page loaded anew listens from now on: what waited for it goes first.
  pages_.island_page_ready();
  // The start is over: the microphone's service is reached now, off this thread, so that the
  // first press finds it ready without the start having waited for it.
  platform_.audio.prepare();
  // The HTTP library likewise, so that a first press does not open it on this thread.
  blocking_pool_->submit([] { (void)api::open_http_library(); });
  const Placement p = shared_.placement.copy();
  Json reply = Json::object();
  reply["notch"] = p.top_cutout;
  reply["notchWidth"] = std::isfinite(p.top_cutout_width) ? Json(p.top_cutout_width) : Json(nullptr);
  return reply;
}

}  // namespace kivo
