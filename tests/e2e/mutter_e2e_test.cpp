// Kivo in a headless GNOME compositor session (scripts/mutter-session under scripts/virtual-mic):
// its windows on XWayland placed and stacked above a native Wayland application, the trigger
// through the application's actions as a custom shortcut runs them, and the result left on the
// clipboard where native Wayland applications read it, since such a session gives Kivo no way to
// type into them.
#include <gtest/gtest.h>

#include "api/server.h"
#include "common/base64url.h"
#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "lib/placement.h"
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

class MutterSession : public testing::GnomeSessionTest {
 protected:
  MutterSession() : GnomeSessionTest("scripts/mutter-session") {}
  bool microphone_open() const { return testing::microphone_open(); }
};

TEST_F(MutterSession, TheIslandIsAboveANativeWindowAndTheTextIsOnTheWaylandClipboard) {
  const char* speech = std::getenv("KIVO_SPEECH_WAV");
  ASSERT_TRUE(speech) << "run under scripts/virtual-mic";
  const std::string said = "Bonjour de GNOME.";
  server->set_dictate_text(said);

  // A native Wayland application fills the screen and has the keyboard focus.
  target = testing::start_wayland_target(KIVO_TEXT_TARGET, home);
  std::this_thread::sleep_for(1s);

  app = std::make_unique<testing::Process>(
      std::vector<std::string>{KIVO_BIN},
      std::map<std::string, std::optional<std::string>>{{"XDG_DATA_HOME", (home / "data").string()},
                                                        {"XDG_CONFIG_HOME", (home / "config").string()}},
      home / "kivo.log");
  ASSERT_TRUE(eventually([&] { return read_file(data / "events.log").find("island_ready") != std::string::npos; }, 60s))
      << log();

  // The island at the top centre of the monitor; signed in, no other window.
  testing::XDesktop x;
  ASSERT_TRUE(x.ok());
  const auto island = x.by_role("island");
  ASSERT_TRUE(island);
  const auto g = x.geometry(*island);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->x, (1280 - kIslandWidth) / 2);
  EXPECT_EQ(g->y, 0);
  const auto main = x.by_role("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(x.viewable(*main));

  // Nothing drawn yet where the pill will show.
  screenshot("mutter-before.png");

  // A custom shortcut runs the toggle: once to start, once to stop.
  const std::string toggle = std::string("gapplication action ") + config::app_id + " dictation-toggle";
  run(toggle);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  run(std::string("paplay --device=vspk ") + speech);
  screenshot("mutter-listening.png");
  run(toggle);

  ASSERT_TRUE(eventually([&] { return last_island() && last_island()->at("state") == "done"; }, 30s)) << log();
  EXPECT_EQ(last_island()->at("pasted"), false) << "nothing can type into a native window here: copied only";
  EXPECT_EQ(run("wl-paste --no-newline"), said) << "a native Wayland client reads what Kivo copied";
  EXPECT_EQ(read_file(home / "typed.txt"), "") << "no keystroke reached the application";
  // GNOME tells no other application which one is in front: rather no name than a wrong one.
  std::optional<std::string> context;
  for (const auto& r : server->requests())
    if (r.path == "/api/m/dictate") context = decode_base64url(*r.header("X-Dictation"));
  ASSERT_TRUE(context);
  EXPECT_EQ(Json::parse(*context).at("app"), nullptr) << *context;

  // The page draws the new state a moment after it was told.
  std::this_thread::sleep_for(500ms);
  screenshot("mutter-copied.png");

  // The pill shows at the top centre, dark over the light application under it: sampled below
  // mutter's title bar (about 37 px high, its dark title text centred), inside the 80 px high
  // listening pill between its orb and its level bars, where the application's white field was
  // before the press; and beside the pill, where that field still shows.
  EXPECT_EQ(testing::dark_over_light(artifacts / "mutter-before.png", artifacts / "mutter-listening.png", 640, 60, 200),
            "");
}

}  // namespace
}  // namespace kivo
