#include "lib/shortcut.h"

#include <utility>

#include "common/accelerator.h"
#include "lib/texts.h"

namespace kivo {

namespace {
std::string refused(const std::string& why) { return shortcut_refused_text(why); }
}  // namespace

ShortcutBinding::ShortcutBinding(Hotkeys& hotkeys, KeyMonitor& key_monitor, Shell& shell)
    : hotkeys_(hotkeys), key_monitor_(key_monitor), shell_(shell) {}

void ShortcutBinding::connect(std::function<void(solo::TriggerEvent)> sink) {
  sink_ = std::move(sink);
  // The lone-key trigger decides on the key monitor's thread of delivery and hands its events
  // over; the key combination reports on the main thread already.
  if (solo_.set_callback([this](solo::TriggerEvent e) {
        shell_.run_on_main([this, e, armed = armed_.load()] {
          if (armed == armed_.load()) pass(e);
        });
      })) {
    key_monitor_.start([this](const KeyEvent& event) { solo_.on_key_event(event); });
  }
  hotkeys_.set_handler(
      [this](bool pressed) { pass(pressed ? solo::TriggerEvent::press : solo::TriggerEvent::release); });
}

void ShortcutBinding::pass(solo::TriggerEvent event) {
  // The end of a hold that was never passed on, or that re-arming has forgotten, ends nothing.
  if (event != solo::TriggerEvent::press && !down_) return;
  down_ = event == solo::TriggerEvent::press;
  if (sink_) sink_(event);
}

void ShortcutBinding::apply(const std::string& shortcut, Applied done) {
  ++armed_;
  // The old key's release may never be reported, and if it is, it must not deliver: the hold is
  // cancelled now.
  if (std::exchange(down_, false) && sink_) sink_(solo::TriggerEvent::cancel);
  hotkeys_.unregister_all();
  if (shortcut.size() >= 5 && shortcut.starts_with("Solo:")) {
    solo_.set_solo_key(shortcut);
    done({});
    return;
  }
  solo_.set_solo_key(std::nullopt);
  const auto accelerator = parse_accelerator(shortcut);
  if (!accelerator) {
    done(std::unexpected(Failure{refused(accelerator.error()), "unreadable shortcut “" + shortcut + "”"}));
    return;
  }
  hotkeys_.register_combination(*accelerator, [done = std::move(done)](std::expected<void, Failure> registered) {
    if (!registered) {
      done(std::unexpected(Failure{refused(registered.error().user), registered.error().detail}));
      return;
    }
    done({});
  });
}

}  // namespace kivo
