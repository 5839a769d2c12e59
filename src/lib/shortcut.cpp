#include "lib/shortcut.h"

#include <utility>

#include "common/accelerator.h"
#include "lib/texts.h"

namespace kivo {

ShortcutBinding::ShortcutBinding(Hotkeys& hotkeys, KeyMonitor& key_monitor)
    : hotkeys_(hotkeys), key_monitor_(key_monitor) {}

void ShortcutBinding::connect(std::function<void(TriggerEvent)> sink) {
  sink_ = std::move(sink);
  // Both kinds report on the main thread, the lone key's events each in a turn of their own:
  // the lone-key trigger decides there and then, under the arming of that moment, so an event
  // that waited in the main thread's queue while the shortcut changed meets the new arming.
  if (solo_.set_callback([this](TriggerEvent e) { pass(e); })) {
    key_monitor_.start([this](const KeyEvent& event) { solo_.on_key_event(event); });
  }
  hotkeys_.set_handler([this](TriggerEvent e) { pass(e); });
}

void ShortcutBinding::pass(TriggerEvent event) {
  // The end of a hold that was never passed on, or that re-arming has forgotten, ends nothing.
  if (event != TriggerEvent::press && !down_) return;
  down_ = event == TriggerEvent::press;
  if (sink_) sink_(event);
}

void ShortcutBinding::apply(const std::string& shortcut, Applied done) {
  // The old key's release may never be reported, and if it is, it must not deliver: the hold is
  // cancelled now.
  if (std::exchange(down_, false) && sink_) sink_(TriggerEvent::cancel);
  hotkeys_.unregister_all();
  if (shortcut.size() >= 5 && shortcut.starts_with("Solo:")) {
    solo_.set_solo_key(shortcut);
    done({});
    return;
  }
  solo_.set_solo_key(std::nullopt);
  const auto accelerator = parse_accelerator(shortcut);
  if (!accelerator) {
    done(
        std::unexpected(Failure{shortcut_refused_text(accelerator.error()), "unreadable shortcut “" + shortcut + "”"}));
    return;
  }
  hotkeys_.register_combination(*accelerator, [done = std::move(done)](std::expected<void, Failure> registered) {
    if (!registered) {
      done(std::unexpected(Failure{shortcut_refused_text(registered.error().user), registered.error().detail}));
      return;
    }
    done({});
  });
}

}  // namespace kivo
