#pragma once
// Key combinations as the settings page writes them: modifier names, then one physical key by
// its W3C `code` name, joined with "+" (for example "Control+Shift+KeyD", "Alt+Space", "F5").

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kivo {

enum Modifier : uint8_t { kControl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

struct Accelerator {
  uint8_t modifiers = 0;  // Modifier bits
  std::string code;       // "KeyD", "Space", "F5"…
  bool operator==(const Accelerator&) const = default;
};

// The combination, or a short French description of what is wrong with the text.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// Whether `code` names a key this application can bind.
bool is_known_key_code(std::string_view code);

// The keys this application can bind besides the letters ("KeyA"…), the digits ("Digit0"…) and
// the function keys ("F1" to "F24").
std::span<const std::string_view> named_key_codes();

}  // namespace kivo
