#pragma once
// Global key combinations: the desktop reports their press and release whichever application
// is in front.
//
// Thread contract: main thread; the handler is called on the main thread.
//
// A desktop that lets no application take keys for itself still has an implementation: one that
// has the desktop bind them on Kivo's behalf, or one that accepts every combination and has
// `route()` tell the user where to bind it (the desktop then reaches Kivo through the shell's
// dictation actions). Either way a combination that cannot work is refused with the reason,
// never accepted and left silent.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "common/accelerator.h"
#include "common/failure.h"
#include "platform/key_events.h"
#include "platform/trigger.h"

namespace kivo {

// How a press of the shortcut reaches Kivo in this session, for the settings page.
struct ShortcutRoute {
  // The combination as the desktop reports it, when the desktop binds it on Kivo's behalf and
  // may have chosen another; empty when Kivo's own combination is what fires.
  std::string desktop_description;
  // One short French line when the user must bind the shortcut once in the desktop's own
  // settings or configuration, and the exact lines or command to bind there; both empty when
  // there is nothing to do.
  std::string user_hint;
  std::vector<std::string> user_commands;
  // The label of a button that opens the desktop's shortcut settings at Kivo's entry
  // (`Hotkeys::open_desktop_settings`); empty where there is none.
  std::string settings_button;
};

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  virtual ShortcutRoute route() const { return {}; }
  // `changed` is called, on the main thread, whenever `route()` may answer something new
  // without Kivo having asked (the user changed the keys in the desktop's settings).
  virtual void set_route_listener(std::function<void()> changed) { (void)changed; }
  // Opens the desktop's own shortcut settings where the route offers a button for them; false
  // when there are none to open.
  virtual bool open_desktop_settings() { return false; }
  // Called with `press` for each press and `release` for each release of a registered
  // combination (a key held and repeating is one press), on the main thread.
  virtual void set_handler(std::function<void(TriggerEvent event)> handler) = 0;
  virtual void unregister_all() = 0;
  // Asks the desktop for the combination and calls `done` exactly once, on the main thread: at
  // once where Kivo takes the keys itself, later where the desktop binds them on Kivo's behalf
  // and may ask the user first (the main loop runs meanwhile). A later request supersedes one
  // still unanswered, which then answers with a failure. When the desktop refuses the
  // combination (taken by another application, a key this keyboard does not have, the user
  // said no): a short French description of the problem as the user text (`kCombinationTaken`
  // for a plain refusal), what the desktop said as the detail. Nothing is called once the
  // object is destroyed.
  using Registered = std::function<void(std::expected<void, Failure>)>;
  virtual void register_combination(const Accelerator& accelerator, Registered done) = 0;
};

// The user text of a combination the desktop will not give Kivo.
inline constexpr char kCombinationTaken[] = "déjà prise par une autre application";

// Key-down and modifier-change events of the whole desktop, whichever application is in front,
// for the lone-key trigger. Main thread.
class KeyMonitor {
 public:
  virtual ~KeyMonitor() = default;
  // Starts delivering events to `sink` until the process ends; false when the desktop offers no
  // such source. The sink is called on the main thread, each event in a turn of the main loop
  // of its own (never from inside `start`), in the order the keys moved: the sink acts on an
  // event there and then, and may re-arm the trigger while it does.
  virtual bool start(std::function<void(const KeyEvent& event)> sink) = 0;
  // Why a lone key cannot work in this session, one French sentence for the settings page;
  // empty when it can.
  virtual std::string unavailable_reason() const { return {}; }
};

// Starting the application when the user logs in. Called on the main thread when the setting
// changes; each call returns once the desktop's record of it is written or removed, and must not
// wait for the user. Where that record cannot be written, nothing else changes: the setting
// stays as the user chose it, and the next change tries again.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual void enable() = 0;
  virtual void disable() = 0;
};

}  // namespace kivo
