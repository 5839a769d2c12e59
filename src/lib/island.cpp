/*
 * Builds the JSON text that tells the island's page what to show, and checks the values that page
 * sends back. Statuses and levels go out as finished strings; areas and message numbers come in as
 * parsed JSON and are tested for type before they are read. The functions here keep nothing
 * between calls: the caller supplies each message's number.
 */
#include "lib/island.h"

#include <charconv>
#include <cmath>

#include "common/json.h"
#include "lib/unicode.h"

namespace kivo {

// The outer optional says whether the value was acceptable, the inner one whether anything is
// drawn. So null gives a filled outer optional holding an empty one, while a string or an object
// missing "radius" gives an empty outer one.
std::optional<std::optional<DrawnArea>> read_drawn_area(const Json& value) {
  if (value.is_null()) return std::optional<DrawnArea>();
  if (!value.is_object()) return std::nullopt;
  // Far beyond any screen: a value out of this range is no window's area.
  constexpr int64_t limit = 1 << 16;
  int v[5];
  int i = 0;
  for (const char* key : {"x", "y", "width", "height", "radius"}) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    const int64_t n = it->get<int64_t>();
    // Only x and y, the first two keys, may be negative: x = -5 passes, width = -5 does not.
    if (n < (i < 2 ? -limit : 0) || n > limit) return std::nullopt;
    v[i++] = static_cast<int>(n);
  }
  return std::optional(DrawnArea{v[0], v[1], v[2], v[3], v[4]});
}

bool accepts_drawn_area(const Json& value) { return read_drawn_area(value).has_value(); }

bool accepts_island_seq(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

std::string_view island_state_name(IslandState state) {
  switch (state) {
    case IslandState::idle: return "idle";
    case IslandState::listening: return "listening";
    case IslandState::thinking: return "thinking";
    case IslandState::done: return "done";
    case IslandState::error: return "error";
  }
  return "idle";  // not reached: every state is named above
}

std::string island_message_json(const IslandMessage& m, uint64_t seq) {
  auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  out["state"] = island_state_name(m.state);
  out["label"] = text(m.label);
  out["preview"] = text(m.preview);
  out["pasted"] = m.pasted ? Json(*m.pasted) : Json(nullptr);
  out["sound"] = m.sound;
  if (m.placement) {
    Json p = Json::object();
    p["notch"] = m.placement->top_cutout;
    p["notchWidth"] =
        std::isfinite(m.placement->top_cutout_width) ? Json(m.placement->top_cutout_width) : Json(nullptr);
    out["placement"] = p;
  } else {
    out["placement"] = nullptr;
  }
  out["seq"] = seq;
  // With the replace handler a label or preview holding broken UTF-8 is sent with replacement
  // characters; the default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string level_json(float level) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, level);
  std::string out(buf, ec == std::errc() ? end : buf);
  if (!std::isfinite(level)) return "0.0";
  // The shortest form of a whole number has no point, so 1 becomes "1.0"; "0.25" and "1e-05" stay
  // as they are.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string preview_of(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool broken = end != std::string_view::npos;
    if (!broken) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (broken && line.ends_with('\r')) line.remove_suffix(1);  // CR LF is one break
    if (!is_blank_unicode(line)) {
      // The first 90 characters (scalar values, not bytes).
      std::size_t bytes = 0;
      // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so a character
      // is never split: 90 two-byte letters give 180 bytes.
      for (int n = 0; n < 90 && bytes < line.size(); ++n) {
        ++bytes;
        while (bytes < line.size() && (static_cast<unsigned char>(line[bytes]) & 0xC0) == 0x80) ++bytes;
      }
      return std::string(line.substr(0, bytes));
    }
    if (!broken) break;
    start = end + 1;
  }
  return "";
}

}  // namespace kivo
