#include "lib/pages.h"

#include <chrono>
#include <mutex>

namespace kivo {

Pages::Pages(Shell& shell, EventLog& event_log, Shared& shared)
    : shell_(shell), event_log_(event_log), shared_(shared) {}

void Pages::emit(std::string_view window, std::string_view event, const Json& payload) {
  emit_text(window, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Pages::emit_text(std::string_view window, std::string_view event, std::string payload) {
  if (shared_.quitting.load()) return;  // the pages are going: whatever comes late is dropped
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
  emit_text("island", "island", island_message_json(message, seq));
}

void Pages::island_rested(uint64_t seq) {
  if (!shell_.overlay_takes_clicks()) return;
  // The page's word comes a moment after the status it rests on, and may cross a newer one that
  // shows something on the way: that one keeps the island up.
  {
    std::lock_guard lock(island_mutex_);
    if (seq < island_shown_) return;
  }
  shell_.hide("island");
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
