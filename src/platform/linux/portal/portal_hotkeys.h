#pragma once
// Global key combinations through the desktop's GlobalShortcuts portal (GNOME, KDE Plasma,
// Hyprland on Wayland): the desktop binds the shortcut on Kivo's behalf, may ask the user first
// and may choose another combination; it reports the shortcut's press and release.
//
// One session holds the one shortcut, "dictation". A session's shortcuts can be bound only once,
// so another combination means a new session: the old one stays until the new one is bound (a
// refusal brings the old combination back without asking again), then it is closed.
//
// Some desktops (KDE Plasma 5.27) bind nothing themselves: they answer with no shortcut and let
// the user assign the keys in their own settings, where they stay under the session's handle
// token. Such a session is kept for as long as Kivo runs, whatever combination is asked for
// later, and its first session's token is the same at every start so that the keys are kept.
//
// A portal that fails (an error, or no answer to CreateSession) leaves the shortcut to the
// application's actions, bound by the user as on a desktop without the portal.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hotkeys.h"
#include "platform/linux/portal/portal_request.h"

namespace kivo::linux_desktop {

// The name a key has in the portal's shortcut syntax (an xkbcommon keysym name, as "d", "space",
// "F5", "Return"), given its W3C `code`; nothing for a key without one.
using KeyName = std::function<std::optional<std::string>(std::string_view code)>;

// The name of the key at that place on a US keyboard.
std::optional<std::string> us_key_name(std::string_view code);
// The name the display's current layout gives the key at its first level (a French AZERTY
// keyboard's key at KeyQ is "a"); the US name where GDK has no key map.
std::optional<std::string> layout_key_name(std::string_view code);

// The combination in the portal's shortcut syntax, as "CTRL+SHIFT+d"; nothing when the
// key has no name.
std::optional<std::string> shortcut_trigger(const Accelerator& accelerator, const KeyName& key_name);

class PortalHotkeys final : public Hotkeys {
 public:
  // `key_name` names the keys (by default `layout_key_name`). `fallback` takes the shortcut
  // over when the portal fails; `answer_limit` is how long CreateSession may go unanswered.
  explicit PortalHotkeys(GDBusConnection* bus, KeyName key_name = {}, std::unique_ptr<Hotkeys> fallback = nullptr,
                         std::chrono::milliseconds answer_limit = std::chrono::seconds(20));
  ~PortalHotkeys() override;
  PortalHotkeys(const PortalHotkeys&) = delete;
  PortalHotkeys& operator=(const PortalHotkeys&) = delete;

  // The combination the desktop says it bound, once it has.
  ShortcutRoute route() const override;
  void set_route_listener(std::function<void()> changed) override { route_changed_ = std::move(changed); }
  bool open_desktop_settings() override;
  void set_handler(std::function<void(TriggerEvent event)> handler) override;
  void unregister_all() override;
  // Answers from the portal's Response: done when the desktop bound the shortcut, the refusal's
  // text otherwise (the user cancelled, the desktop left the shortcut out, the portal failed).
  void register_combination(const Accelerator& accelerator, Registered done) override;

 private:
  struct Bound {
    std::string session;
    Accelerator accelerator;
    std::string description;    // the desktop's trigger_description; empty until the user assigns keys
    bool user_assigns = false;  // the desktop bound nothing and has the user assign the keys
  };
  struct Binding {
    Accelerator accelerator;
    Registered done;
    std::string session;
    std::unique_ptr<portal::Request> request;
    bool stable_token = false;  // the session is asked for under the token kept across starts
  };

  void on_session_created(const portal::Response& response);
  void on_bound(const portal::Response& response);
  // The binding under way becomes the bound shortcut, `description` its keys as the desktop
  // names them.
  void adopt_binding(const std::string& description, bool user_assigns);
  // `user` is the French text of the refusal; a failure of the portal itself (`broken`) hands
  // the shortcut to the fallback instead when nothing is bound.
  void fail_binding(const std::string& user, const std::string& detail, bool broken);
  void tell_route_changed();
  void on_signal(const char* member, const char* path, GVariant* parameters);
  void schedule_close_unused();

  GDBusConnection* bus_;
  KeyName key_name_;
  std::unique_ptr<Hotkeys> fallback_;
  bool fallen_back_ = false;  // the fallback has the shortcut, for the rest of the run
  std::chrono::milliseconds answer_limit_;
  guint answer_timer_ = 0;
  std::function<void()> route_changed_;
  std::function<void(TriggerEvent)> handler_;
  std::optional<Bound> bound_;
  std::unique_ptr<Binding> binding_;
  bool armed_ = false;  // the bound shortcut's presses go to the handler
  bool pressed_ = false;
  guint subscriptions_[4] = {};
  guint close_source_ = 0;
};

}  // namespace kivo::linux_desktop
