// The portal clients' pure parts: combinations in the portal's shortcut syntax, and the
// restore token's file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/accelerator.h"
#include "platform/linux/portal_hotkeys.h"
#include "platform/linux/portal_keyboard.h"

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

// The token is kept where only the user can read it, and read back as written.
TEST(RestoreToken, KeptInAFileOnlyTheUserCanRead) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivo-token.XXXXXX").string();
  const std::filesystem::path folder = mkdtemp(pattern.data());
  const std::filesystem::path file = folder / "data" / "app.kivo.desktop" / "portal-restore-token";
  EXPECT_EQ(kept_restore_token(file), std::nullopt);

  ASSERT_TRUE(keep_restore_token(file, "3f1c-jeton"));
  EXPECT_EQ(kept_restore_token(file), "3f1c-jeton");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u) << "the folder made for it";

  // A file left readable by others (an older copy, a hand edit) is replaced by a private one.
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(keep_restore_token(file, "nouveau"));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(kept_restore_token(file), "nouveau");

  // An empty file holds no token.
  ASSERT_TRUE(keep_restore_token(file, ""));
  EXPECT_EQ(kept_restore_token(file), std::nullopt);

  // Nowhere to write (a file where the folder should be): said, not thrown.
  EXPECT_FALSE(keep_restore_token(file / "below-a-file", "x"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kivo::linux_desktop
