#include "platform/linux/portal/portal_hotkeys.h"

#include <gdk/gdk.h>

#include <iostream>
#include <utility>

#include "platform/linux/base/keycodes.h"

namespace kivo::linux_desktop {

namespace {

constexpr char kShortcutId[] = "dictation";
constexpr char kShortcutDescription[] = "Dicter";
// The handle token of the first shortcuts session, the same at every start: a desktop that has
// the user assign the keys keeps them under it.
constexpr char kStableSessionToken[] = "kivo_dictation";
constexpr char kAssignHint[] =
    "Ce bureau ne lie pas le raccourci lui-même : choisis les touches de « Dicter » dans ses réglages de raccourcis.";
constexpr char kSettingsButton[] = "Ouvrir les raccourcis du bureau";
constexpr char kRefused[] = "refusé par le bureau";
constexpr char kDesktopFailed[] = "échec du bureau";

constexpr std::pair<std::string_view, std::string_view> kUsNames[] = {
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"IntlBackslash", "less"},
    {"CapsLock", "Caps_Lock"},
    {"PrintScreen", "Print"},
    {"ScrollLock", "Scroll_Lock"},
    {"Pause", "Pause"},
    {"ContextMenu", "Menu"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"},
    {"NumLock", "Num_Lock"},
    {"AudioVolumeMute", "XF86AudioMute"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev"},
    {"MediaStop", "XF86AudioStop"},
    {"IntlRo", "backslash"},
    {"IntlYen", "yen"},
    {"Lang1", "Hangul"},
    {"Lang2", "Hangul_Hanja"},
    {"Help", "Help"},
};

std::string last_element(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string failure_detail(const char* step, const portal::Response& response) {
  if (!response.error.empty()) return std::string(step) + " failed: " + response.error;
  return std::string(step) + " answered " + std::to_string(response.code) +
         (response.code == 1 ? " (the user cancelled)" : "");
}

// The one shortcut Kivo asks the portal for (a floating a(sa{sv})), with the trigger it would
// like where it has one.
GVariant* dictation_shortcut(const std::optional<std::string>& trigger) {
  GVariantBuilder shortcut;
  g_variant_builder_init(&shortcut, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(kShortcutDescription));
  if (trigger) g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(trigger->c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(s@a{sv})", kShortcutId, g_variant_builder_end(&shortcut));
  return g_variant_builder_end(&shortcuts);
}

// The trigger the desktop reports for the "dictation" shortcut in a list of shortcuts (`a(sa{sv})`)
// or in a dictionary holding one under "shortcuts": nothing when it is not in the list, empty when
// it is there without keys.
std::optional<std::string> dictation_trigger(GVariant* shortcuts) {
  if (!shortcuts) return std::nullopt;
  GVariant* list = g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))
                       ? g_variant_ref(shortcuts)
                       : g_variant_lookup_value(shortcuts, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!list) return std::nullopt;
  std::optional<std::string> trigger;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    if (std::string_view(id) == kShortcutId) trigger = portal::lookup_string(properties, "trigger_description");
    g_variant_unref(properties);
  }
  g_variant_unref(list);
  return trigger;
}

}  // namespace

std::optional<std::string> us_key_name(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') return std::string(1, code[5]);
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return "KP_" + std::string(1, code[6]);
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && evdev_code(code)) return std::string(code);
  for (const auto& [w3c, name] : kUsNames)
    if (w3c == code) return std::string(name);
  return std::nullopt;
}

// What the desktop's own key map gives the same physical key: the desktop matches the
// trigger against the keysyms its layout produces.
std::optional<std::string> layout_key_name(std::string_view code) {
  const std::optional<int> evdev = evdev_code(code);
  GdkDisplay* display = gdk_display_get_default();
  if (evdev && display) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint count = 0;
    std::optional<std::string> name;
    if (gdk_keymap_get_entries_for_keycode(keymap, static_cast<guint>(*evdev + 8), &keys, &keyvals, &count)) {
      for (gint i = 0; i < count && !name; ++i)
        if (keys[i].group == 0 && keys[i].level == 0)
          if (const gchar* n = gdk_keyval_name(keyvals[i])) name = n;
      g_free(keys);
      g_free(keyvals);
    }
    if (name) return name;
  }
  return us_key_name(code);
}

std::optional<std::string> shortcut_trigger(const Accelerator& accelerator, const KeyName& key_name) {
  const std::optional<std::string> key = key_name(accelerator.code);
  if (!key || key->empty()) return std::nullopt;
  std::string trigger;
  if (accelerator.modifiers & kControl) trigger += "CTRL+";
  if (accelerator.modifiers & kAlt) trigger += "ALT+";
  if (accelerator.modifiers & kShift) trigger += "SHIFT+";
  if (accelerator.modifiers & kSuper) trigger += "LOGO+";
  return trigger + *key;
}

PortalHotkeys::PortalHotkeys(GDBusConnection* bus, KeyName key_name, std::unique_ptr<Hotkeys> fallback,
                             std::chrono::milliseconds answer_limit)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), key_name_(key_name ? std::move(key_name) : KeyName(layout_key_name)),
      fallback_(std::move(fallback)), answer_limit_(answer_limit) {
  const auto on_signal = [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* member,
                            GVariant* parameters,
                            gpointer self) { static_cast<PortalHotkeys*>(self)->on_signal(member, path, parameters); };
  const char* members[] = {"Activated", "Deactivated", "ShortcutsChanged"};
  for (int i = 0; i < 3; ++i)
    subscriptions_[i] = g_dbus_connection_signal_subscribe(bus_, portal::kBusName, portal::kGlobalShortcuts, members[i],
                                                           portal::kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           on_signal, this, nullptr);
  // The desktop may end a session of its own accord (the user took the permission back).
  subscriptions_[3] = g_dbus_connection_signal_subscribe(bus_, portal::kBusName, portal::kSession, "Closed", nullptr,
                                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

PortalHotkeys::~PortalHotkeys() {
  for (guint subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, subscription);
  if (close_source_) g_source_remove(close_source_);
  if (answer_timer_) g_source_remove(answer_timer_);
  if (binding_) {
    binding_->request.reset();
    portal::close_session(bus_, binding_->session);
  }
  if (bound_) portal::close_session(bus_, bound_->session);
  g_object_unref(bus_);
}

namespace {

// The desktops' shortcut settings programs, each with its argument for the keyboard page.
constexpr std::pair<const char*, const char*> kShortcutSettings[] = {
    {"systemsettings", "kcm_keys"}, {"kcmshell5", "kcm_keys"}, {"gnome-control-center", "keyboard"}};

bool shortcut_settings_installed() {
  if (GAppInfo* handler = g_app_info_get_default_for_uri_scheme("systemsettings")) {
    g_object_unref(handler);
    return true;
  }
  for (const auto& [program, page] : kShortcutSettings) {
    (void)page;
    if (gchar* path = g_find_program_in_path(program)) {
      g_free(path);
      return true;
    }
  }
  return false;
}

}  // namespace

ShortcutRoute PortalHotkeys::route() const {
  if (fallen_back_) return fallback_->route();
  if (!armed_ || !bound_) return {};
  ShortcutRoute route{bound_->description, {}, {}, {}};
  if (bound_->user_assigns) {
    if (bound_->description.empty()) route.user_hint = kAssignHint;
    if (shortcut_settings_installed()) route.settings_button = kSettingsButton;
  }
  return route;
}

// Where the desktop itself sends the user when it binds nothing: its shortcut settings at the
// component named after the session's token; the settings' keyboard page where that address is
// not understood.
bool PortalHotkeys::open_desktop_settings() {
  if (fallen_back_ || !bound_ || !bound_->user_assigns) return false;
  const std::string uri = "systemsettings://kcm_keys/" + last_element(bound_->session);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return true;
  std::cerr << "Kivo: shortcut: " << uri << " cannot be opened: " << error->message << std::endl;
  g_clear_error(&error);
  for (const auto& [program, page] : kShortcutSettings) {
    const char* argv[] = {program, page, nullptr};
    if (g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      &error))
      return true;
    g_clear_error(&error);
  }
  return false;
}

void PortalHotkeys::set_handler(std::function<void(bool)> handler) {
  handler_ = std::move(handler);
  if (fallback_) fallback_->set_handler(handler_);
}

void PortalHotkeys::tell_route_changed() {
  if (route_changed_) route_changed_();
}

void PortalHotkeys::unregister_all() {
  if (fallen_back_) return fallback_->unregister_all();
  armed_ = false;
  pressed_ = false;
  // Kept until the main loop turns: the combination asked for next is often the same one (a
  // refused change puts the old one back), and the desktop need not be asked again for it.
  schedule_close_unused();
}

void PortalHotkeys::schedule_close_unused() {
  if (close_source_) return;
  close_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PortalHotkeys*>(data);
        self->close_source_ = 0;
        if (!self->armed_ && !self->binding_ && self->bound_) {
          portal::close_session(self->bus_, self->bound_->session);
          self->bound_.reset();
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void PortalHotkeys::register_combination(const Accelerator& accelerator, Registered done) {
  if (fallen_back_) return fallback_->register_combination(accelerator, std::move(done));
  bool stable_token_free = !(bound_ && last_element(bound_->session) == kStableSessionToken);
  if (binding_) {
    if (answer_timer_) g_source_remove(std::exchange(answer_timer_, 0));
    std::unique_ptr<Binding> earlier = std::move(binding_);
    // Its session, closed now or made later and left alone, may still hold that token.
    if (earlier->stable_token) stable_token_free = false;
    earlier->request.reset();
    portal::close_session(bus_, earlier->session);
    earlier->done(std::unexpected(Failure{"remplacée par une autre combinaison", "superseded by a later request"}));
  }
  // Where the user assigns the keys in the desktop's settings, the combination asked for here
  // changes nothing there: the session stays as it is.
  if (bound_ && (bound_->accelerator == accelerator || bound_->user_assigns)) {
    armed_ = true;
    pressed_ = false;
    done({});
    return;
  }
  binding_ = std::make_unique<Binding>(Binding{accelerator, std::move(done), {}, nullptr, stable_token_free});
  const std::string session_token = stable_token_free ? std::string(kStableSessionToken) : portal::new_token();
  const std::string token = portal::new_token();
  GVariant* options = portal::options(token, [&](GVariantBuilder* b) {
    g_variant_builder_add(b, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    // Plasma 5.27 registers a session's shortcuts with kglobalaccel, where System Settings lists
    // them for the user to give keys, only from here; its BindShortcuts adds none. No trigger:
    // there the keys are the user's to give.
    g_variant_builder_add(b, "{sv}", "shortcuts", dictation_shortcut(std::nullopt));
  });
  binding_->request = std::make_unique<portal::Request>(bus_, portal::kGlobalShortcuts, "CreateSession",
                                                        g_variant_new_tuple(&options, 1), token,
                                                        [this](const portal::Response& r) { on_session_created(r); });
  // A session is made without asking the user: a backend that has not answered by then is not
  // coming (one that is not running behind a portal that waits for it).
  answer_timer_ = g_timeout_add(
      static_cast<guint>(answer_limit_.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PortalHotkeys*>(data);
        self->answer_timer_ = 0;
        if (self->binding_ && self->binding_->session.empty()) {
          self->binding_->request.reset();
          self->fail_binding(
              kDesktopFailed,
              "GlobalShortcuts.CreateSession got no answer in " + std::to_string(self->answer_limit_.count()) + " ms",
              true);
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void PortalHotkeys::on_session_created(const portal::Response& response) {
  if (answer_timer_) g_source_remove(std::exchange(answer_timer_, 0));
  const std::string session = portal::session_handle(response);
  if (response.code != 0 || session.empty()) {
    fail_binding(response.code == 1 ? kRefused : kDesktopFailed,
                 failure_detail("GlobalShortcuts.CreateSession", response), response.code != 1);
    return;
  }
  binding_->session = session;
  // Keys the desktop already holds for Kivo's shortcut from an earlier start, under the token kept
  // across starts: they are the user's, given in the desktop's settings, and asking to bind again
  // would only send the user there once more (Plasma opens its settings at each BindShortcuts).
  if (const auto kept = dictation_trigger(response.results.get()); binding_->stable_token && kept && !kept->empty()) {
    std::cerr << "Kivo: shortcut: the desktop kept the keys given to \"" << last_element(session)
              << "\" in its settings: " << *kept << std::endl;
    adopt_binding(*kept, true);
    return;
  }
  // Without a name for the key the desktop lets the user choose.
  const std::string token = portal::new_token();
  GVariant* parameters =
      g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(),
                    dictation_shortcut(shortcut_trigger(binding_->accelerator, key_name_)), "", portal::options(token));
  binding_->request = std::make_unique<portal::Request>(bus_, portal::kGlobalShortcuts, "BindShortcuts", parameters,
                                                        token, [this](const portal::Response& r) { on_bound(r); });
}

void PortalHotkeys::on_bound(const portal::Response& response) {
  if (response.code != 0) {
    fail_binding(response.code == 1 ? kRefused : kDesktopFailed,
                 failure_detail("GlobalShortcuts.BindShortcuts", response), response.code != 1);
    return;
  }
  // The shortcuts the desktop bound: a subset of those asked for, maybe none, maybe without a
  // trigger yet.
  const std::optional<std::string> description = dictation_trigger(response.results.get());
  // Nothing bound, yet nothing refused: the desktop has the user assign the keys in its own
  // settings and reports them later, on this session.
  const bool user_assigns = !description || description->empty();
  if (user_assigns)
    std::cerr << "Kivo: shortcut: the desktop bound no key itself; they are assigned in its shortcut settings, "
                 "under \""
              << last_element(binding_->session) << "\"" << std::endl;
  adopt_binding(description.value_or(""), user_assigns);
}

void PortalHotkeys::adopt_binding(const std::string& description, bool user_assigns) {
  if (bound_) portal::close_session(bus_, bound_->session);
  std::unique_ptr<Binding> binding = std::move(binding_);
  bound_ = Bound{binding->session, binding->accelerator, description, user_assigns};
  armed_ = true;
  pressed_ = false;
  binding->done({});
}

void PortalHotkeys::fail_binding(const std::string& user, const std::string& detail, bool broken) {
  std::unique_ptr<Binding> binding = std::move(binding_);
  portal::close_session(bus_, binding->session);
  if (broken && fallback_ && !bound_) {
    // Nothing works through this portal: the user binds the application's actions instead.
    std::cerr << "Kivo: shortcut: " << detail
              << "; the application's actions take the shortcut instead, bound in the desktop's settings" << std::endl;
    fallen_back_ = true;
    armed_ = false;
    fallback_->register_combination(binding->accelerator, std::move(binding->done));
    tell_route_changed();
    return;
  }
  // An old session still open serves the old combination if it is asked for again; if not, it
  // goes when the main loop turns.
  schedule_close_unused();
  binding->done(std::unexpected(Failure{user, detail}));
}

void PortalHotkeys::on_signal(const char* member, const char* path, GVariant* parameters) {
  const std::string_view signal = member;
  if (signal == "Closed") {
    if (binding_ && binding_->session == path) {
      fail_binding(kRefused, "the desktop closed the global shortcuts session", false);
    } else if (bound_ && bound_->session == path) {
      std::cerr << "Kivo: shortcut: the desktop closed the global shortcuts session" << std::endl;
      bound_.reset();
      armed_ = false;
      if (std::exchange(pressed_, false) && handler_) handler_(false);
    }
    return;
  }
  const gchar* session = nullptr;
  if (signal == "ShortcutsChanged") {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    GVariant* shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
    if (bound_ && bound_->session == session) {
      if (const auto trigger = dictation_trigger(shortcuts)) bound_->description = *trigger;
      tell_route_changed();
    }
    g_variant_unref(shortcuts);
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* id = nullptr;
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
  if (!armed_ || !bound_ || bound_->session != session || std::string_view(id) != kShortcutId) return;
  if (signal == "Activated") {
    // A held key may be reported again while it repeats: it is one press until it is let go.
    if (std::exchange(pressed_, true)) return;
    if (handler_) handler_(true);
  } else if (std::exchange(pressed_, false) && handler_) {
    handler_(false);
  }
}

}  // namespace kivo::linux_desktop
