/*
 * Turns the desktop's key events into press, release and cancel events for one armed modifier key.
 * An ordinary key or a modifier outside the table cancels a hold, while a change of the armed key
 * is compared with solo_held_, so a repeated state raises nothing. The two mutexes are taken one
 * after the other, never nested, and the callback runs with neither held.
 */
#include "solo/solo.h"

namespace kivo::solo {

void SoloTrigger::set_solo_key(std::optional<std::string_view> shortcut) {
  std::optional<std::string> name;
  // “Solo:Fn” arms “Fn”; text without the prefix disarms, just like no shortcut at all.
  if (shortcut && shortcut->size() > 4 && shortcut->substr(0, 5) == "Solo:") name = std::string(shortcut->substr(5));
  {
    std::lock_guard lock(key_mutex_);
    solo_key_ = std::move(name);
  }
  std::lock_guard lock(held_mutex_);
  solo_held_ = false;
}

bool SoloTrigger::set_callback(std::function<void(TriggerEvent)> callback) {
  bool set = false;
  std::call_once(callback_once_, [&] {
    callback_ = std::move(callback);
    set = true;
  });
  return set;
}

void SoloTrigger::raise(TriggerEvent event) {
  if (callback_) callback_(event);
}

void SoloTrigger::cancel_check() {
  {
    std::lock_guard lock(held_mutex_);
    if (!solo_held_) return;
    solo_held_ = false;
  }
  // Raised after the lock's scope ends, so a callback that calls set_solo_key cannot deadlock on
  // held_mutex_.
  raise(TriggerEvent::cancel);
}

void SoloTrigger::on_key_event(const KeyEvent& event) {
  const auto* change = std::get_if<ModifierChanged>(&event);
  if (!change) return cancel_check();  // an ordinary key went down

  const SoloKey* row = nullptr;
  for (const SoloKey& k : kSoloKeys)
    if (k.key == change->key) row = &k;
  if (!row) return cancel_check();  // a left-hand modifier, Caps Lock

  {
    std::lock_guard lock(key_mutex_);
    if (!solo_key_ || *solo_key_ != row->name) return;  // another trigger key, not the armed one
  }
  const bool pressed = change->held.contains_any(row->down_while);
  std::optional<TriggerEvent> raised;
  {
    std::lock_guard lock(held_mutex_);
    if (pressed && !solo_held_) {
      solo_held_ = true;
      raised = TriggerEvent::press;
    } else if (!pressed && solo_held_) {
      solo_held_ = false;
      raised = TriggerEvent::release;
    }
  }
  if (raised) raise(*raised);
}

}  // namespace kivo::solo
