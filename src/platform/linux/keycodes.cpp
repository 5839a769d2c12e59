/*
 * Turns key names into evdev codes, and raw X key events into the events the lone-key trigger
 * reads. The two halves share nothing: the name lookup is stateless, while the translator
 * remembers held modifiers, so it needs both their presses and their releases, in order.
 */
#include "platform/linux/keycodes.h"

#include <array>
#include <string>
#include <utility>

namespace kivo::linux_desktop {

namespace {

constexpr std::pair<std::string_view, int> kNamed[] = {
    {"Escape", 1},      {"Minus", 12},       {"Equal", 13},        {"Backspace", 14},   {"Tab", 15},
    {"BracketLeft", 26}, {"BracketRight", 27}, {"Enter", 28},      {"Semicolon", 39},   {"Quote", 40},
    {"Backquote", 41},  {"Backslash", 43},   {"Comma", 51},        {"Period", 52},      {"Slash", 53},
    {"NumpadMultiply", 55}, {"Space", 57},   {"CapsLock", 58},     {"NumLock", 69},     {"ScrollLock", 70},
    {"Numpad7", 71},    {"Numpad8", 72},     {"Numpad9", 73},      {"NumpadSubtract", 74}, {"Numpad4", 75},
    {"Numpad5", 76},    {"Numpad6", 77},     {"NumpadAdd", 78},    {"Numpad1", 79},     {"Numpad2", 80},
    {"Numpad3", 81},    {"Numpad0", 82},     {"NumpadDecimal", 83}, {"IntlBackslash", 86}, {"IntlRo", 89},
    {"NumpadEnter", 96}, {"NumpadDivide", 98}, {"PrintScreen", 99}, {"Home", 102},       {"ArrowUp", 103},
    {"PageUp", 104},    {"ArrowLeft", 105},  {"ArrowRight", 106},  {"End", 107},        {"ArrowDown", 108},
    {"PageDown", 109},  {"Insert", 110},     {"Delete", 111},      {"AudioVolumeMute", 113},
    {"AudioVolumeDown", 114}, {"AudioVolumeUp", 115}, {"NumpadEqual", 117}, {"Pause", 119}, {"Lang1", 122},
    {"Lang2", 123},     {"IntlYen", 124},    {"ContextMenu", 127}, {"Help", 138},       {"MediaTrackNext", 163},
    {"MediaPlayPause", 164}, {"MediaTrackPrevious", 165}, {"MediaStop", 166},
};

// Letters in their QWERTY places and digits: the physical keys, whatever the layout prints.
constexpr std::string_view kLetterRows = "qwertyuiop" "asdfghjkl" "zxcvbnm";
// Code of the first key in each row; the codes run on without a gap inside a row.
constexpr int kLetterStarts[] = {16, 30, 44};
// Indexed by the F number less one. A table because the codes jump: F10 is 68, F11 is 87, F13 is
// 183.
constexpr int kFunctionKeys[] = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87, 88,
                                 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194};

// Modifier keys by X keycode: the Mac key code and the modifier family they belong to.
struct Modifier {
  int x_keycode;
  uint16_t key_code;
  uint64_t family;
};
// Separate bits, so families held together can be combined: Control with Shift gives 0x60000.
constexpr uint64_t kCommand = 0x100000, kOption = 0x80000, kControl = 0x40000, kShift = 0x20000;
constexpr Modifier kModifiers[] = {
    {134, 54, kCommand}, {133, 55, kCommand},  // right, left Super
    {108, 61, kOption},  {64, 58, kOption},    // right Alt (AltGr on many layouts), left Alt
    {105, 62, kControl}, {37, 59, kControl},   // right, left Control
    {62, 60, kShift},    {50, 56, kShift},     // right, left Shift
    {66, 57, 0},                               // Caps Lock: a modifier key of no family here
};

}  // namespace

std::optional<int> evdev_code(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    const char letter = static_cast<char>(code[3] - 'A' + 'a');
    // Always found, as the rows hold all 26 letters. KeyS is at 11, so row 1, offset 1, code 30 +
    // 1 = 31.
    const std::size_t at = kLetterRows.find(letter);
    const int row = at < 10 ? 0 : at < 19 ? 1 : 2;
    const int offset = static_cast<int>(at) - (row == 0 ? 0 : row == 1 ? 10 : 19);
    return kLetterStarts[row] + offset;
  }
  // Zero comes after nine: Digit1 gives 2, Digit9 gives 10, Digit0 gives 11.
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return code[5] == '0' ? 11 : 2 + (code[5] - '1');
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    const int n = std::stoi(std::string(code.substr(1)));
    if (n >= 1 && n <= 24) return kFunctionKeys[n - 1];
  }
  // Whole names, case included. Modifiers such as ShiftLeft are not in the table and give nothing.
  for (const auto& [name, value] : kNamed)
    if (name == code) return value;
  return std::nullopt;
}

std::optional<TranslatedKey> RawKeyTranslator::translate(int x_keycode, bool press) {
  const Modifier* modifier = nullptr;
  for (const Modifier& m : kModifiers)
    if (m.x_keycode == x_keycode) modifier = &m;
  if (!modifier) {
    if (!press) return std::nullopt;
    // An ordinary key keeps its X keycode and carries no flags, even with modifiers held; type 0
    // tells it from a modifier's Mac code.
    return TranslatedKey{0, static_cast<uint16_t>(x_keycode), 0};
  }
  // Updated before the flags are built, so a release no longer counts its own key. A repeated
  // press changes nothing in the set.
  if (press) held_.insert(x_keycode);
  else held_.erase(x_keycode);
  // Rebuilt from the held keys each time, because two keys share a family: with 50 and 62 both
  // down, releasing 50 still reports 0x20000; releasing 62 as well gives 0.
  uint64_t flags = 0;
  for (const Modifier& m : kModifiers)
    if (held_.contains(m.x_keycode)) flags |= m.family;
  return TranslatedKey{1, modifier->key_code, flags};
}

}  // namespace kivo::linux_desktop
