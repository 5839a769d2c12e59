/*
 * Turns a shortcut written as text, such as "Ctrl+Shift+KeyA", into modifier bits and a key code,
 * or into an error text for the first fault met. The text is cut at each plus sign: the last piece
 * must be a known key code and the ones before it modifiers. Modifier names match in any case, key
 * codes only in their exact spelling, and blanks are not trimmed.
 */
#include "common/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "common/accelerator_texts.h"

namespace kivo {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

uint8_t modifier_of(std::string_view token) {
  // Command is the Super key here; "CommandOrControl" means the platform's shortcut modifier,
  // which is Control on this desktop.
  static constexpr std::pair<std::string_view, uint8_t> names[] = {
      {"control", kControl},   {"ctrl", kControl}, {"commandorcontrol", kControl},
      {"cmdorctrl", kControl}, {"alt", kAlt},      {"option", kAlt},
      {"shift", kShift},       {"super", kSuper},  {"meta", kSuper},
      {"command", kSuper},     {"cmd", kSuper},
  };
  const std::string t = lower(token);
  for (const auto& [name, bit] : names)
    if (t == name) return bit;
  // Zero means "not a modifier"; callers test for it, so no entry in the table may have a zero
  // bit.
  return 0;
}

bool is_function_key(std::string_view code) {
  // At most two characters follow the F, so once they are known to be digits std::stoi can neither
  // throw nor overflow. F24 passes; F0 and F25 fail the range below.
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F') return false;
  for (char c : code.substr(1))
    if (c < '0' || c > '9') return false;
  const int n = std::stoi(std::string(code.substr(1)));
  return n >= 1 && n <= 24;
}

}  // namespace

std::span<const std::string_view> named_key_codes() {
  // Static, so the returned span stays valid after the call. The size must match the list: a
  // larger one would leave empty names at the end, and an empty code would count as known.
  static constexpr std::array<std::string_view, 62> named = {
      "Space",
      "Enter",
      "Tab",
      "Escape",
      "Backspace",
      "Delete",
      "Insert",
      "Home",
      "End",
      "PageUp",
      "PageDown",
      "ArrowUp",
      "ArrowDown",
      "ArrowLeft",
      "ArrowRight",
      "Minus",
      "Equal",
      "BracketLeft",
      "BracketRight",
      "Backslash",
      "Semicolon",
      "Quote",
      "Backquote",
      "Comma",
      "Period",
      "Slash",
      "IntlBackslash",
      "CapsLock",
      "PrintScreen",
      "ScrollLock",
      "Pause",
      "ContextMenu",
      "Numpad0",
      "Numpad1",
      "Numpad2",
      "Numpad3",
      "Numpad4",
      "Numpad5",
      "Numpad6",
      "Numpad7",
      "Numpad8",
      "Numpad9",
      "NumpadAdd",
      "NumpadSubtract",
      "NumpadMultiply",
      "NumpadDivide",
      "NumpadDecimal",
      "NumpadEnter",
      "NumpadEqual",
      "NumLock",
      "AudioVolumeMute",
      "AudioVolumeDown",
      "AudioVolumeUp",
      "MediaPlayPause",
      "MediaTrackNext",
      "MediaTrackPrevious",
      "MediaStop",
      "IntlRo",
      "IntlYen",
      "Lang1",
      "Lang2",
      "Help",
  };
  return named;
}

bool is_known_key_code(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') return true;
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') return true;
  if (is_function_key(code)) return true;
  const auto named = named_key_codes();
  return std::find(named.begin(), named.end(), code) != named.end();
}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(kEmptyCombinationText));
  // Views into `text`, not copies. There is at least one piece, so `back()` below is valid:
  // "Ctrl+" gives "Ctrl" and "", and the empty last piece is reported as a missing key.
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator accel;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].empty()) return std::unexpected(std::string(kExtraPlusText));
    const uint8_t m = modifier_of(tokens[i]);
    if (!m) return std::unexpected(unknown_modifier_text(tokens[i]));
    // A repeated modifier, as in "Ctrl+Control+KeyA", sets the same bit again and is accepted.
    accel.modifiers |= m;
  }
  const std::string_view key = tokens.back();
  if (key.empty()) return std::unexpected(std::string(kMissingKeyText));
  // Tested before the key lookup, so that "Ctrl+Shift" is told it lacks a key instead of that
  // "Shift" is unknown.
  if (modifier_of(key)) return std::unexpected(std::string(kOnlyModifiersText));
  if (!is_known_key_code(key)) return std::unexpected(unknown_key_text(key));
  // A bare letter or digit would take that key away from every application.
  if (accel.modifiers == 0 && !is_function_key(key)) return std::unexpected(std::string(kBareKeyText));
  accel.code = std::string(key);
  return accel;
}

}  // namespace kivo
