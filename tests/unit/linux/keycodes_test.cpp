/*
 * Checks the tables that tie key names and key numbers together, and the translator built on them.
 * evdev_code goes from a W3C code name to the kernel's key number, while modifier_key goes from an
 * X keycode to a modifier. RawKeyTranslator turns a run of presses and releases into key events,
 * keeping track of the modifiers held between calls.
 */
#include <gtest/gtest.h>

#include "platform/linux/base/keycodes.h"

namespace kivo::linux_desktop {
namespace {

TEST(Keycodes, W3CCodesMapToPhysicalKeys) {
  const std::pair<const char*, int> cases[] = {
      {"KeyQ", 16},  {"KeyA", 30},       {"KeyZ", 44},   {"KeyM", 50},        {"KeyP", 25},
      {"KeyL", 38},  {"Digit1", 2},      {"Digit0", 11}, {"Space", 57},       {"F1", 59},
      {"F10", 68},   {"F11", 87},        {"F12", 88},    {"F13", 183},        {"F24", 194},
      {"Enter", 28}, {"ArrowLeft", 105}, {"Slash", 53},  {"NumpadEnter", 96},
  };
  for (const auto& [code, evdev] : cases) EXPECT_EQ(evdev_code(code), evdev) << code;
  // An unknown name gives no code at all, even when it begins like a known one, so a caller never
  // gets a wrong key.
  EXPECT_EQ(evdev_code("KeyÉ"), std::nullopt);
  EXPECT_EQ(evdev_code("Hyper"), std::nullopt);
}

using enum ModifierKey;

// X keycodes are the evdev codes plus 8: right Control is 97 for evdev and 105 here, and the
// letter 38 is KeyA, 30 above.
TEST(RawKeys, XKeycodesOfTheModifierKeys) {
  const std::pair<int, std::optional<ModifierKey>> cases[] = {
      {134, right_meta},    {133, left_meta},    {108, right_alt},   {64, left_alt},
      {105, right_control}, {37, left_control},  {62, right_shift},  {50, left_shift},
      {66, caps_lock},      {38, std::nullopt},  {65, std::nullopt},  // a letter, Space
      {92, std::nullopt},   {135, std::nullopt},                      // ISO Level 3 Shift, Menu: ordinary keys
  };
  for (const auto& [keycode, key] : cases) EXPECT_EQ(modifier_key(keycode), key) << keycode;
}

TEST(RawKeys, ModifiersByPhysicalKeyOthersAsKeyDown) {
  RawKeyTranslator t;
  struct Step {
    int keycode;
    bool press;
    std::optional<KeyEvent> expected;
  } steps[] = {
      {105, true, ModifierChanged{right_control, {right_control}}},
      {37, true, ModifierChanged{left_control, {right_control, left_control}}},
      {105, false, ModifierChanged{right_control, {left_control}}},  // the left one still held
      {37, false, ModifierChanged{left_control, {}}},
      {108, true, ModifierChanged{right_alt, {right_alt}}},  // AltGr on many layouts
      {38, true, OrdinaryKeyDown{}},                         // a letter: key down
      {38, false, std::nullopt},                             // its release: nothing
      {108, false, ModifierChanged{right_alt, {}}},
      {134, true, ModifierChanged{right_meta, {right_meta}}},
      {62, true, ModifierChanged{right_shift, {right_meta, right_shift}}},
      {66, true, ModifierChanged{caps_lock, {right_meta, right_shift, caps_lock}}},
      {66, false, ModifierChanged{caps_lock, {right_meta, right_shift}}},
  };
  // One translator runs through all the steps, so their order matters: each expected set includes
  // what earlier steps left held. Releasing 105 while 37 is down reports {left_control}, not an
  // empty set.
  for (const auto& s : steps) EXPECT_EQ(t.translate(s.keycode, s.press), s.expected) << s.keycode << " " << s.press;
}

}  // namespace
}  // namespace kivo::linux_desktop
