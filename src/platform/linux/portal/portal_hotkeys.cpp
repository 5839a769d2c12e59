#include "platform/linux/portal/portal_hotkeys.h"

#include <iostream>
#include <utility>

#include "platform/linux/portal/portal_shortcut.h"
#include "platform/linux/portal/portal_texts.h"

namespace kivo::linux_desktop {

namespace {

using portal_shortcut::dictation_shortcut;
using portal_shortcut::dictation_trigger;
using portal_shortcut::kStableSessionToken;
using portal_shortcut::last_element;

std::string failure_detail(const char* step, const portal::Response& response) {
  if (!response.error.empty()) return std::string(step) + " failed: " + response.error;
  return std::string(step) + " answered " + std::to_string(response.code) +
         (response.code == 1 ? " (the user cancelled)" : "");
}

}  // namespace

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

void PortalHotkeys::set_handler(std::function<void(TriggerEvent)> handler) {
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
    earlier->done(std::unexpected(Failure{kSupersededText, "superseded by a later request"}));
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
              kDesktopFailedText,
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
    fail_binding(response.code == 1 ? kRefusedText : kDesktopFailedText,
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
    fail_binding(response.code == 1 ? kRefusedText : kDesktopFailedText,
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

}  // namespace kivo::linux_desktop
