/*
 * Feeds parse_accelerator two tables of shortcut texts. The first expects an exact modifier mask
 * and key name, the second a refusal with an exact French message, so rewording a message breaks
 * the test.
 */
#include "common/accelerator.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Accelerator, ReadsWhatTheSettingsPageWrites) {
  // Modifiers form a bit mask, so repeating one changes nothing: Super+Super+Backquote gives plain
  // kSuper. Their case is ignored, as ctrl+OPTION shows, while the key keyA is refused below. F5
  // may stand with mask 0; KeyD may not.
  const std::pair<const char*, Accelerator> cases[] = {
      {"Alt+Space", {kAlt, "Space"}},
      {"Control+Shift+KeyD", {kControl | kShift, "KeyD"}},
      {"Control+Alt+Shift+Super+Digit1", {kControl | kAlt | kShift | kSuper, "Digit1"}},
      {"F5", {0, "F5"}},
      {"F24", {0, "F24"}},
      {"ctrl+OPTION+Slash", {kControl | kAlt, "Slash"}},
      {"Meta+KeyK", {kSuper, "KeyK"}},
      {"Command+KeyK", {kSuper, "KeyK"}},
      {"CommandOrControl+Enter", {kControl, "Enter"}},
      {"Shift+NumpadAdd", {kShift, "NumpadAdd"}},
      {"Alt+ArrowLeft", {kAlt, "ArrowLeft"}},
      {"Super+Super+Backquote", {kSuper, "Backquote"}},
  };
  for (const auto& [text, expected] : cases) {
    const auto got = parse_accelerator(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, expected) << text;
  }
}

TEST(Accelerator, RefusesWithAShortDescription) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "texte vide"},
      {"Alt+", "touche absente"},
      {"Control+Alt", "il manque une touche après les modificateurs"},
      {"Hyper+KeyA", "modificateur inconnu « Hyper »"},
      {"Alt+A", "touche inconnue « A »"},
      {"Alt+keyA", "touche inconnue « keyA »"},
      {"Alt+F25", "touche inconnue « F25 »"},
      {"KeyD", "touche seule sans modificateur"},
      {"solo:MetaRight", "touche inconnue « solo:MetaRight »"},
      {"Alt++Space", "un « + » en trop"},
      {"+Space", "un « + » en trop"},
  };
  for (const auto& [text, description] : cases) {
    const auto got = parse_accelerator(text);
    // Ends the test on a wrongly accepted text, because error() has meaning only after a refusal.
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), description) << text;
  }
}

}  // namespace
}  // namespace kivo
