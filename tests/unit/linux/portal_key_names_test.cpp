// The shortcuts portal client's pure part: combinations in the portal's shortcut syntax.
#include <gtest/gtest.h>

#include "common/accelerator.h"
#include "platform/linux/portal/portal_hotkeys.h"

namespace kivo::linux_desktop {
namespace {

TEST(ShortcutTrigger, ModifiersThenTheKeysymNameOfTheKeyAtThatPlaceOnAUsKeyboard) {
  const std::pair<const char*, const char*> cases[] = {
      {"Control+Shift+KeyD", "CTRL+SHIFT+d"},
      {"Alt+Space", "ALT+space"},
      {"Shift+Alt+Control+Super+KeyZ", "CTRL+ALT+SHIFT+LOGO+z"},
      {"Command+Digit0", "LOGO+0"},
      {"F5", "F5"},
      {"Control+F24", "CTRL+F24"},
      {"Control+Enter", "CTRL+Return"},
      {"Control+Backspace", "CTRL+BackSpace"},
      {"Alt+PageDown", "ALT+Page_Down"},
      {"Alt+ArrowLeft", "ALT+Left"},
      {"Control+Quote", "CTRL+apostrophe"},
      {"Control+Backquote", "CTRL+grave"},
      {"Control+IntlBackslash", "CTRL+less"},
      {"Control+Numpad7", "CTRL+KP_7"},
      {"Control+NumpadEnter", "CTRL+KP_Enter"},
      {"Control+MediaPlayPause", "CTRL+XF86AudioPlay"},
      {"Control+PrintScreen", "CTRL+Print"},
  };
  for (const auto& [combination, trigger] : cases) {
    const auto accelerator = parse_accelerator(combination);
    ASSERT_TRUE(accelerator) << combination;
    EXPECT_EQ(shortcut_trigger(*accelerator, us_key_name), trigger) << combination;
  }
}

// Every key a combination may name has a name for the desktop.
TEST(ShortcutTrigger, EveryKeyAcceptedInACombinationHasAName) {
  std::vector<std::string_view> codes(named_key_codes().begin(), named_key_codes().end());
  for (std::string_view more : {"KeyA", "KeyZ", "Digit0", "Digit9", "F1", "F24"}) codes.push_back(more);
  for (std::string_view code : codes) {
    ASSERT_TRUE(is_known_key_code(code)) << code;
    const auto name = us_key_name(code);
    ASSERT_TRUE(name) << code;
    EXPECT_FALSE(name->empty()) << code;
    EXPECT_EQ(name->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
              std::string::npos)
        << "letters, digits and underscores only: " << *name;
  }
  EXPECT_EQ(us_key_name("F25"), std::nullopt);
  EXPECT_EQ(us_key_name("Hyper"), std::nullopt);
  EXPECT_EQ(shortcut_trigger(Accelerator{kControl, "Hyper"}, us_key_name), std::nullopt);
}

}  // namespace
}  // namespace kivo::linux_desktop
