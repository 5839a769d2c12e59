#include "lib/pages.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace kivo {

Pages::Pages(Shell& shell, EventLog& event_log, Shared& shared, unsigned island_reload_every)
    : shell_(shell), event_log_(event_log), shared_(shared), island_reload_every_(island_reload_every) {}

void Pages::emit(std::string_view window, std::string_view event, const Json& payload) {
  emit_text(window, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Pages::emit_text(std::string_view window, std::string_view event, std::string payload) {
  if (shared_.quitting.load()) return;  // the pages are going: whatever comes late is dropped
  if (window == "island") {
    std::lock_guard lock(island_mutex_);
    to_island(event, std::move(payload));
    return;
  }
  if (event_log_.enabled()) event_log_.event(window, event, Json::parse(payload, nullptr, false));
  shell_.run_on_main([this, window = std::string(window), event = std::string(event), text = std::move(payload)] {
    shell_.emit(window, event, text);
  });
}

void Pages::show_main(std::optional<std::string> tab) {
  if (shared_.quitting.load()) return;
  // Window operations belong to the main thread, whoever asks.
  shell_.run_on_main([this, tab = std::move(tab)] {
    shell_.set_presence(Presence::windowed);
    if (!shell_.exists("main")) return;
    shell_.show("main");
    shell_.focus("main");
    if (tab) {
      shared_.pending_tab.replace(*tab);
      emit("main", "open-tab", Json(*tab));
    }
  });
}

void Pages::send_island_message(const IslandMessage& message) {
  if (shared_.quitting.load()) return;
  std::lock_guard lock(island_mutex_);
  const uint64_t seq = ++island_sent_;
  if (message.state != IslandState::idle) {
    island_shown_ = seq;
    // Mapped before the message reaches the page, in the main thread's order.
    if (shell_.overlay_takes_clicks()) shell_.run_on_main([this] { shell_.show("island"); });
  }
  if (message.state == IslandState::listening) ++dictations_since_load_;
  island_last_ = message;
  to_island("island", island_message_json(message, seq));
}

void Pages::to_island(std::string_view event, std::string payload) {
  if (event_log_.enabled()) event_log_.event("island", event, Json::parse(payload, nullptr, false));
  if (island_loading_) {
    // Should the new page be long in coming (or never come, its web process failing each time),
    // only the last of what waits is worth showing: the oldest level goes first, else the
    // oldest status, which a later one has replaced.
    if (island_waiting_.size() >= kMostWaiting) {
      const auto level = std::ranges::find(island_waiting_, std::string("level"), &Waiting::first);
      island_waiting_.erase(level != island_waiting_.end() ? level : island_waiting_.begin());
    }
    island_waiting_.emplace_back(event, std::move(payload));
    return;
  }
  shell_.run_on_main(
      [this, event = std::string(event), text = std::move(payload)] { shell_.emit("island", event, text); });
}

void Pages::island_rested(uint64_t seq) {
  bool reload = false;
  {
    // The page's word comes a moment after the status it rests on, and may cross a newer one that
    // shows something on the way: that one keeps the island up, and its page.
    std::lock_guard lock(island_mutex_);
    if (seq < island_shown_) return;
    island_rested_on_ = std::max(island_rested_on_, seq);
    if (island_reload_every_ > 0 && dictations_since_load_ >= island_reload_every_ && !island_loading_) {
      reload = true;
      island_loading_ = true;
      dictations_since_load_ = 0;
    }
  }
  if (shell_.overlay_takes_clicks()) shell_.hide("island");
  if (!reload) return;
  if (event_log_.enabled()) event_log_.event("app", "island_reload", Json::object());
  shell_.reload("island");
}

void Pages::island_page_ready() {
  std::lock_guard lock(island_mutex_);
  if (!island_loading_) return;
  island_loading_ = false;
  // Posted under the lock, so that what is sent from now on follows them.
  for (auto& [event, text] : std::exchange(island_waiting_, {}))
    shell_.run_on_main(
        [this, event = std::move(event), text = std::move(text)] { shell_.emit("island", event, text); });
}

void Pages::island_page_lost() {
  std::lock_guard lock(island_mutex_);
  dictations_since_load_ = 0;
  // A page lost while loading anew was still at rest: what waits already follows from there.
  if (island_loading_) return;
  island_loading_ = true;
  // A page at rest on the last status showed nothing: the new one starts so too. A result long
  // faded out must not come back.
  if (island_sent_ == 0 || island_rested_on_ >= island_sent_) return;
  // Shown again, not heard again: the tone of that status has played already.
  IslandMessage again = island_last_;
  again.sound = false;
  island_waiting_.emplace_back("island", island_message_json(again, island_sent_));
}

void Pages::set_island_status(IslandState state, std::optional<std::string> label) {
  if (state == IslandState::error) label.reset();
  const bool sound = shared_.settings.copy().sounds;
  send_island_message(IslandMessage{state, std::move(label), std::nullopt, std::nullopt, sound, std::nullopt});
}

void Pages::set_island_error(const Failure& failure) {
  report_failure("dictation", failure);
  const bool sound = shared_.settings.copy().sounds;
  send_island_message(IslandMessage{IslandState::error, failure.user, std::nullopt, std::nullopt, sound, std::nullopt});
}

void Pages::send_level(float level) { emit_text("island", "level", level_json(level)); }

void Pages::trace(std::string_view step) {
  if (!event_log_.enabled()) return;
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  event_log_.event("app", "trace", Json{{"step", step}, {"us", us}});
}

}  // namespace kivo
