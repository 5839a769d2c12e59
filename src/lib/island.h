#pragma once
// What the island window is told: one complete status message per step of a dictation, and the
// microphone level while it records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "lib/shared.h"
#include "platform/shell.h"

namespace kivo {

// The island's states; the island page knows the same five (ui/src/types.ts), by these names.
enum class IslandState { idle, listening, thinking, done, error };

// "idle", "listening", …: the state as the messages write it.
std::string_view island_state_name(IslandState state);

struct IslandMessage {
  IslandState state = IslandState::idle;
  std::optional<std::string> label;
  std::optional<std::string> preview;
  std::optional<bool> pasted;
  bool sound = false;
  std::optional<Placement> placement;
};

// The event payload: seven keys in order, null where a value does not apply, the last, `seq`, the
// message's number in the order it is sent.
std::string island_message_json(const IslandMessage& message, uint64_t seq);
// The number of a message as the island page echoes it: a whole number, not negative.
bool accepts_island_seq(const Json& value);
// The level payload: the shortest text that reads back as the same 32-bit float ("0.0" at
// silence).
std::string level_json(float level);
// The part of its window the island page draws on, as the page sends it: null (nothing drawn), or
// an object of whole numbers `x`, `y`, `width`, `height` and `radius` (the rounding of the bottom
// corners), the last three not negative. Nothing when the value is not one of these.
std::optional<std::optional<DrawnArea>> read_drawn_area(const Json& value);
bool accepts_drawn_area(const Json& value);

// The start of a delivered text as the island shows it: the first line holding something other
// than white space, cut to 90 characters.
std::string preview_of(std::string_view text);

}  // namespace kivo
