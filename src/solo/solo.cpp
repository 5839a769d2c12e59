#include "solo/solo.h"

namespace kivo::solo {

void SoloTrigger::set_solo_key(std::optional<std::string_view> shortcut) {
  std::optional<std::string> name;
  if (shortcut && shortcut->size() > 4 && shortcut->substr(0, 5) == "Solo:") name = std::string(shortcut->substr(5));
  solo_key_ = std::move(name);
  solo_held_ = false;
}

bool SoloTrigger::set_callback(std::function<void(TriggerEvent)> callback) {
  if (callback_) return false;
  callback_ = std::move(callback);
  return true;
}

void SoloTrigger::raise(TriggerEvent event) {
  if (callback_) callback_(event);
}

void SoloTrigger::cancel_check() {
  if (!solo_held_) return;
  solo_held_ = false;
  raise(TriggerEvent::cancel);
}

void SoloTrigger::on_key_event(const KeyEvent& event) {
  const auto* change = std::get_if<ModifierChanged>(&event);
  if (!change) return cancel_check();  // an ordinary key went down

  const SoloKey* row = nullptr;
  for (const SoloKey& k : kSoloKeys)
    if (k.key == change->key) row = &k;
  if (!row) return cancel_check();  // a left-hand modifier, Caps Lock

  if (!solo_key_ || *solo_key_ != row->name) return;  // another trigger key, not the armed one
  const bool pressed = change->held.contains_any(row->down_while);
  // The state is settled before the callback runs: it may re-arm the trigger meanwhile.
  if (pressed && !solo_held_) {
    solo_held_ = true;
    raise(TriggerEvent::press);
  } else if (!pressed && solo_held_) {
    solo_held_ = false;
    raise(TriggerEvent::release);
  }
}

}  // namespace kivo::solo
