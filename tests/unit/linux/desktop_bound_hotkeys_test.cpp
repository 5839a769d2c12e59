/*
 * Checks the instructions shown when the user has to bind the shortcut in the desktop's own
 * settings. bind_instructions turns a desktop name, an application id and an accelerator into a
 * ShortcutRoute: a sentence for the user and the commands to bind. DesktopBoundHotkeys gives out
 * such a route only while a combination is registered, so registering has to come before reading
 * the commands.
 */
#include <gtest/gtest.h>

#include "platform/linux/xdg/desktop_bound_hotkeys.h"

namespace kivo::linux_desktop {
namespace {

const Accelerator control_shift_d{kControl | kShift, "KeyD"};

// Two commands mean hold to talk, one for the press and one for the release; a single command
// means a toggle. The key code is the evdev code plus 8, so Space, 57, becomes 65. A name inside a
// colon-separated list counts, as in "ubuntu:GNOME", but it has to match whole.
TEST(DesktopBoundShortcut, EachDesktopIsToldWhatToBindForThePhysicalKey) {
  struct Case {
    const char* desktop;
    Accelerator accelerator;
    const char* hint;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      // Text-configured compositors report the release: press and release bindings on the XKB
      // key code (evdev 32 + 8), whatever the layout.
      {"sway",
       control_shift_d,
       "À ajouter à la configuration de sway :",
       {"bindcode Ctrl+Shift+40 exec gapplication action app.kivo.desktop dictation-press",
        "bindcode --release Ctrl+Shift+40 exec gapplication action app.kivo.desktop dictation-release"}},
      {"sway",
       {kAlt | kSuper, "Space"},
       "À ajouter à la configuration de sway :",
       {"bindcode Mod1+Mod4+65 exec gapplication action app.kivo.desktop dictation-press",
        "bindcode --release Mod1+Mod4+65 exec gapplication action app.kivo.desktop dictation-release"}},
      {"Hyprland",
       control_shift_d,
       "À ajouter à la configuration de Hyprland :",
       {"bind = CTRL SHIFT, code:40, exec, gapplication action app.kivo.desktop dictation-press",
        "bindr = CTRL SHIFT, code:40, exec, gapplication action app.kivo.desktop dictation-release"}},
      // Desktops whose custom shortcuts run a command per press get the toggle.
      {"ubuntu:GNOME",
       control_shift_d,
       "Dans Paramètres › Clavier › Raccourcis personnalisés, ajoute un raccourci qui lance :",
       {"gapplication action app.kivo.desktop dictation-toggle"}},
      {"KDE",
       control_shift_d,
       "Dans Configuration du système › Raccourcis, ajoute une commande qui lance :",
       {"gapplication action app.kivo.desktop dictation-toggle"}},
      {"",
       control_shift_d,
       "Dans les raccourcis clavier de ton bureau, ajoute un raccourci qui lance :",
       {"gapplication action app.kivo.desktop dictation-toggle"}},
      // "swayfx" is another desktop, not sway.
      {"swayfx",
       control_shift_d,
       "Dans les raccourcis clavier de ton bureau, ajoute un raccourci qui lance :",
       {"gapplication action app.kivo.desktop dictation-toggle"}},
  };
  for (const Case& c : cases) {
    const ShortcutRoute route = bind_instructions(c.desktop, "app.kivo.desktop", c.accelerator);
    EXPECT_EQ(route.user_hint, c.hint) << c.desktop;
    EXPECT_EQ(route.user_commands, c.commands) << c.desktop;
    EXPECT_EQ(route.desktop_description, "") << c.desktop;
  }
}

TEST(DesktopBoundShortcut, NothingToBindWithoutACombination) {
  DesktopBoundHotkeys hotkeys("sway", "app.kivo.desktop");
  EXPECT_TRUE(hotkeys.route().user_hint.empty());
  // Two levels tell two failures apart: an empty optional means the callback was not called, while
  // an error inside means the combination was refused.
  std::optional<std::expected<void, Failure>> taken;
  // The answer has to arrive before this call returns, as it is read on the next line with nothing
  // run in between.
  hotkeys.register_combination(control_shift_d, [&](auto answer) { taken = answer; });
  ASSERT_TRUE(taken && *taken) << "taken at once";
  // On sway a registered combination gives the press and release pair, so both commands are
  // expected, not just some text.
  EXPECT_EQ(hotkeys.route().user_commands.size(), 2u);
  // The lone key replaces the combination.
  hotkeys.unregister_all();
  EXPECT_TRUE(hotkeys.route().user_hint.empty());
  EXPECT_TRUE(hotkeys.route().user_commands.empty());
}

}  // namespace
}  // namespace kivo::linux_desktop
