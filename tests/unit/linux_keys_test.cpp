#include <gtest/gtest.h>

#include "platform/linux/keycodes.h"
#include "platform/linux/xdg_login_item.h"
#include "solo/solo.h"

namespace kivo::linux_desktop {
namespace {

TEST(Keycodes, W3CCodesMapToPhysicalKeys) {
  const std::pair<const char*, int> cases[] = {
      {"KeyQ", 16}, {"KeyA", 30}, {"KeyZ", 44}, {"KeyM", 50}, {"KeyP", 25}, {"KeyL", 38}, {"Digit1", 2},
      {"Digit0", 11}, {"Space", 57}, {"F1", 59}, {"F10", 68}, {"F11", 87}, {"F12", 88}, {"F13", 183},
      {"F24", 194}, {"Enter", 28}, {"ArrowLeft", 105}, {"Slash", 53}, {"NumpadEnter", 96},
  };
  for (const auto& [code, evdev] : cases) EXPECT_EQ(evdev_code(code), evdev) << code;
  EXPECT_EQ(evdev_code("KeyÉ"), std::nullopt);
  EXPECT_EQ(evdev_code("Hyper"), std::nullopt);
}

TEST(RawKeys, ModifiersByPhysicalKeyOthersAsKeyDown) {
  using solo::EventType;
  RawKeyTranslator t;
  struct Step {
    int keycode;
    bool press;
    std::optional<TranslatedKey> expected;
  } steps[] = {
      {105, true, TranslatedKey{1, 62, solo::kControlMask}},   // right Control
      {37, true, TranslatedKey{1, 59, solo::kControlMask}},    // left Control too
      {105, false, TranslatedKey{1, 62, solo::kControlMask}},  // still held by the left one
      {37, false, TranslatedKey{1, 59, 0}},
      {108, true, TranslatedKey{1, 61, solo::kOptionMask}},    // right Alt, AltGr on many layouts
      {38, true, TranslatedKey{0, 38, 0}},                     // a letter: key down
      {38, false, std::nullopt},                               // its release: nothing
      {108, false, TranslatedKey{1, 61, 0}},
      {134, true, TranslatedKey{1, 54, solo::kCommandMask}},   // right Super
      {62, true, TranslatedKey{1, 60, solo::kCommandMask | solo::kShiftMask}},
  };
  for (const auto& s : steps) {
    const auto got = t.translate(s.keycode, s.press);
    ASSERT_EQ(got.has_value(), s.expected.has_value()) << s.keycode;
    if (got) {
      EXPECT_EQ(got->type, s.expected->type) << s.keycode;
      EXPECT_EQ(got->key_code, s.expected->key_code) << s.keycode;
      EXPECT_EQ(got->flags, s.expected->flags) << s.keycode;
    }
  }
}

TEST(Autostart, EntryStartsTheExecutableWithoutArguments) {
  // The dollar sign ends up behind two backslashes in the file: reading the entry's string value
  // turns them into one, which then escapes the dollar inside the quoted Exec argument.
  EXPECT_EQ(autostart_entry("Kivo", "/opt/Kivo $HOME/kivo"),
            "[Desktop Entry]\nType=Application\nName=Kivo\nExec=\"/opt/Kivo \\\\$HOME/kivo\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace
}  // namespace kivo::linux_desktop
