#include "lib/pages.h"

namespace kivo {

Pages::Pages(Shell& shell, EventLog& event_log, Shared& shared)
    : shell_(shell), event_log_(event_log), shared_(shared) {}

void Pages::emit(std::string_view window, std::string_view event, const Json& payload) {
  emit_text(window, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Pages::emit_text(std::string_view window, std::string_view event, std::string payload) {
  if (event_log_.enabled()) event_log_.event(window, event, Json::parse(payload, nullptr, false));
  shell_.run_on_main([this, window = std::string(window), event = std::string(event), text = std::move(payload)] {
    shell_.emit(window, event, text);
  });
}

void Pages::show_main(std::optional<std::string> tab) {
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
  emit_text("island", "island", island_message_json(message));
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

}  // namespace kivo
