#include "platform/linux/base/keycodes.h"

#include <array>
#include <string>
#include <utility>

namespace kivo::linux_desktop {

namespace {

constexpr std::pair<std::string_view, int> kNamed[] = {
    {"Escape", 1},
    {"Minus", 12},
    {"Equal", 13},
    {"Backspace", 14},
    {"Tab", 15},
    {"BracketLeft", 26},
    {"BracketRight", 27},
    {"Enter", 28},
    {"Semicolon", 39},
    {"Quote", 40},
    {"Backquote", 41},
    {"Backslash", 43},
    {"Comma", 51},
    {"Period", 52},
    {"Slash", 53},
    {"NumpadMultiply", 55},
    {"Space", 57},
    {"CapsLock", 58},
    {"NumLock", 69},
    {"ScrollLock", 70},
    {"Numpad7", 71},
    {"Numpad8", 72},
    {"Numpad9", 73},
    {"NumpadSubtract", 74},
    {"Numpad4", 75},
    {"Numpad5", 76},
    {"Numpad6", 77},
    {"NumpadAdd", 78},
    {"Numpad1", 79},
    {"Numpad2", 80},
    {"Numpad3", 81},
    {"Numpad0", 82},
    {"NumpadDecimal", 83},
    {"IntlBackslash", 86},
    {"IntlRo", 89},
    {"NumpadEnter", 96},
    {"NumpadDivide", 98},
    {"PrintScreen", 99},
    {"Home", 102},
    {"ArrowUp", 103},
    {"PageUp", 104},
    {"ArrowLeft", 105},
    {"ArrowRight", 106},
    {"End", 107},
    {"ArrowDown", 108},
    {"PageDown", 109},
    {"Insert", 110},
    {"Delete", 111},
    {"AudioVolumeMute", 113},
    {"AudioVolumeDown", 114},
    {"AudioVolumeUp", 115},
    {"NumpadEqual", 117},
    {"Pause", 119},
    {"Lang1", 122},
    {"Lang2", 123},
    {"IntlYen", 124},
    {"ContextMenu", 127},
    {"Help", 138},
    {"MediaTrackNext", 163},
    {"MediaPlayPause", 164},
    {"MediaTrackPrevious", 165},
    {"MediaStop", 166},
};

// Letters in their QWERTY places and digits: the physical keys, whatever the layout prints.
constexpr std::string_view kLetterRows =
    "qwertyuiop"
    "asdfghjkl"
    "zxcvbnm";
constexpr int kLetterStarts[] = {16, 30, 44};
constexpr int kFunctionKeys[] = {59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  87,  88,
                                 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194};

// Modifier keys by X keycode.
constexpr std::pair<int, ModifierKey> kModifiers[] = {
    {134, ModifierKey::right_meta},    {133, ModifierKey::left_meta},  // Super
    {108, ModifierKey::right_alt},     {64, ModifierKey::left_alt},    // right Alt: AltGr on many layouts
    {105, ModifierKey::right_control}, {37, ModifierKey::left_control}, {62, ModifierKey::right_shift},
    {50, ModifierKey::left_shift},     {66, ModifierKey::caps_lock},
};

}  // namespace

std::optional<int> evdev_code(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    const char letter = static_cast<char>(code[3] - 'A' + 'a');
    const std::size_t at = kLetterRows.find(letter);
    const int row = at < 10 ? 0 : at < 19 ? 1 : 2;
    const int offset = static_cast<int>(at) - (row == 0 ? 0 : row == 1 ? 10 : 19);
    return kLetterStarts[row] + offset;
  }
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return code[5] == '0' ? 11 : 2 + (code[5] - '1');
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    const int n = std::stoi(std::string(code.substr(1)));
    if (n >= 1 && n <= 24) return kFunctionKeys[n - 1];
  }
  for (const auto& [name, value] : kNamed)
    if (name == code) return value;
  return std::nullopt;
}

std::optional<ModifierKey> modifier_key(int x_keycode) {
  for (const auto& [keycode, key] : kModifiers)
    if (keycode == x_keycode) return key;
  return std::nullopt;
}

std::optional<KeyEvent> RawKeyTranslator::translate(int x_keycode, bool press) {
  const std::optional<ModifierKey> key = modifier_key(x_keycode);
  if (!key) {
    if (!press) return std::nullopt;
    return OrdinaryKeyDown{};
  }
  if (press) held_.insert(*key);
  else held_.erase(*key);
  return ModifierChanged{*key, held_};
}

}  // namespace kivo::linux_desktop
