// Kivo in a headless GNOME Shell session (scripts/gnome-shell-session under scripts/virtual-mic),
// where it types through the RemoteDesktop portal of GNOME's own backend: the user allows the
// keyboard in the shell's dialog at each start, the trigger comes through the application's
// actions as a custom shortcut runs them (GNOME 43 has no GlobalShortcuts portal), and the text
// is pasted into a native Wayland application. The seat has no keyboard but the one Kivo is
// given, as on a machine where Kivo's is the first the desktop sees.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "api/server.h"
#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "support/dictation.h"
#include "support/gnome.h"
#include "support/process.h"
#include "support/text.h"
#include "support/x11.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::run;

// Where the RemoteDesktop dialog of xdg-desktop-portal-gnome 43 puts its controls, centred on a
// 1280x800 monitor: the switch that allows remote interaction, and the Share button beside its
// label, pale blue while the switch is off and deep blue once it is on.
constexpr int kSwitchX = 820, kSwitchY = 340, kShareX = 812, kShareY = 280;

// How much bluer than red a pixel is: 0 for the grey and white of the field and the dialog,
// about 90 for the pale button, 175 for the deep one.
int blueness(uint32_t rgb) { return int(rgb & 0xff) - int((rgb >> 16) & 0xff); }

class GnomeShellSession : public testing::GnomeSessionTest {
 protected:
  GnomeShellSession() : GnomeSessionTest("scripts/gnome-shell-session") {}

  // The colour at x, y of a new screenshot (kept as `name`).
  std::optional<uint32_t> look(const std::string& name, int x, int y) {
    testing::gnome_screenshot(artifacts / name);
    return testing::pixel_at(artifacts / name, x, y);
  }

  // Allows Kivo's keyboard in the shell's dialog as the user would: the switch, then Share, each
  // once the screen shows what it needs. The shell brings a window in with an animation, during
  // which it may not be where it will be: the switch is clicked once two looks in a row show the
  // dialog the same.
  void allow_remote_interaction() {
    std::vector<std::optional<uint32_t>> before;
    ASSERT_TRUE(eventually(
        [&] {
          screenshot("gnome-shell-dialog.png");
          const testing::Picture shot(artifacts / "gnome-shell-dialog.png");
          const std::vector<std::optional<uint32_t>> now{shot.at(kShareX, kShareY), shot.at(kSwitchX, kSwitchY),
                                                         shot.at(400, 550), shot.at(640, 289)};
          const bool shown = now[0] && blueness(*now[0]) > 60 && blueness(*now[0]) < 130;
          const bool still = now == before;
          before = now;
          return shown && still;
        },
        60s))
        << "no RemoteDesktop dialog\n"
        << log();
    testing::gnome_click(kSwitchX, kSwitchY);
    ASSERT_TRUE(eventually(
        [&] {
          const auto p = look("gnome-shell-dialog-allowed.png", kShareX, kShareY);
          return p && blueness(*p) > 130;
        },
        20s))
        << "the switch did not turn on";
    testing::gnome_click(kShareX, kShareY);
    ASSERT_TRUE(eventually([&] { return log().find("remote desktop session started") != std::string::npos; }, 20s))
        << log();
  }
};

TEST_F(GnomeShellSession, TheFirstDictationIsPastedIntoANativeWaylandField) {
  const char* speech = std::getenv("KIVO_SPEECH_WAV");
  ASSERT_TRUE(speech) << "run under scripts/virtual-mic";
  const std::string said = "Bonjour de GNOME Shell.";
  server->set_dictate_text(said);

  // A native Wayland application fills the screen under the top bar and has the focus.
  target = testing::start_wayland_target(
      KIVO_TEXT_TARGET, home,
      {{"KIVO_CLICK_LOG", (home / "clicks.log").string()}, {"KIVO_KEY_LOG", (home / "keys.log").string()}});
  // Up and taking clicks (in its field, which it keeps) before anything else asks for the focus.
  ASSERT_TRUE(eventually(
      [&] {
        testing::gnome_click(100, 400);
        return !read_file(home / "clicks.log").empty();
      },
      30s))
      << read_file(home / "target.log");

  app = testing::start_kivo(KIVO_BIN, home);
  ASSERT_TRUE(app) << log();
  ASSERT_NO_FATAL_FAILURE(allow_remote_interaction());
  EXPECT_EQ(read_file(home / "typed.txt"), "") << "nothing typed by allowing the keyboard";
  // The seat's keyboard came to be with Kivo's first key event, before the field could have one.
  EXPECT_EQ(read_file(home / "keys.log"), "") << "no key reached the field";

  testing::XDesktop x;
  ASSERT_TRUE(x.ok());
  const auto island = x.by_role("island");
  ASSERT_TRUE(island);
  // It hangs just below the top bar, whose strip the shell reserves: X clients see it taken out
  // of the monitor's work area.
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
  EXPECT_GT(area.y, 0) << "the top bar's strip is reserved";
  const auto placed = x.geometry(*island);
  ASSERT_TRUE(placed);
  EXPECT_GE(placed->y, area.y) << "the island's top is under the top bar's bottom";

  // Nothing drawn yet where the pill will show.
  screenshot("gnome-shell-before.png");

  // A custom shortcut runs the toggle: once to start, once to stop.
  const std::string toggle = std::string("gapplication action ") + config::app_id + " dictation-toggle";
  run(toggle);
  ASSERT_TRUE(eventually([&] { return testing::microphone_open(); }, 10s)) << log();
  run(std::string("paplay --device=vspk ") + speech);
  screenshot("gnome-shell-listening.png");
  run(toggle);

  ASSERT_TRUE(eventually([&] { return last_island() && last_island()->at("state") == "done"; }, 30s)) << log();
  EXPECT_EQ(last_island()->at("pasted"), true) << log();
  ASSERT_TRUE(eventually([&] { return read_file(home / "typed.txt") == said; }, 10s))
      << "the field holds \"" << read_file(home / "typed.txt") << "\"";
  EXPECT_EQ(run("wl-paste --no-newline"), said) << "a native Wayland client reads what Kivo copied";

  // The pill shows at the top centre, dark over the light application (its title bar there),
  // which still shows beside it.
  EXPECT_EQ(testing::dark_over_light(artifacts / "gnome-shell-before.png", artifacts / "gnome-shell-listening.png", 640,
                                     60, 200),
            "");
}

// With KDE's backend installed beside GNOME's (not running), portal 1.16 offers GlobalShortcuts
// and fails it: Kivo says why in one line, takes the application's actions instead, and the
// settings page shows the command to bind, as on a GNOME without the portal; the toggle works.
TEST_F(GnomeShellSession, ABrokenShortcutsPortalLeavesTheApplicationsActions) {
  app = testing::start_kivo(KIVO_BIN, home);
  ASSERT_TRUE(app) << log();
  ASSERT_TRUE(eventually([&] { return log().contains("Kivo: shortcut: GlobalShortcuts portal version"); }, 10s))
      << "the frontend offered no GlobalShortcuts\n"
      << log();
  ASSERT_TRUE(eventually([&] { return log().contains("the application's actions take the shortcut instead"); }, 60s))
      << log();
  EXPECT_FALSE(log().contains("déjà prise")) << log();

  // The settings, from the desktop entry's action, as the launcher's menu opens them.
  run(std::string("gapplication action ") + config::app_id + " settings");
  const auto state = [&]() -> std::optional<Json> {
    std::optional<Json> last;
    std::ifstream in(data / "events.log");
    for (std::string line; std::getline(in, line);) {
      const Json l = Json::parse(line, nullptr, false);
      if (!l.is_discarded() && l.value("command", "") == "app_state" && l.contains("ok")) last = l.at("ok");
    }
    return last;
  };
  ASSERT_TRUE(eventually([&] { return state().has_value(); }, 30s)) << log();
  EXPECT_EQ(state()->at("shortcutCommands"),
            Json::array({std::string("gapplication action ") + config::app_id + " dictation-toggle"}));
  EXPECT_TRUE(state()->at("trayMissing").get<std::string>().starts_with("GNOME n’affiche pas l’icône de Kivo"))
      << state()->dump();

  const std::string toggle = std::string("gapplication action ") + config::app_id + " dictation-toggle";
  run(toggle);
  ASSERT_TRUE(eventually([&] { return testing::microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1s);
  run(toggle);
  EXPECT_TRUE(eventually([&] { return last_island() && last_island()->at("state") == "done"; }, 30s)) << log();
}

}  // namespace
}  // namespace kivo
