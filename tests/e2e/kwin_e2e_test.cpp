// Kivo in a headless KDE Plasma session (scripts/kwin-session, under scripts/virtual-mic): KWin
// with XWayland and Plasma's own portal backend. Kivo's windows are X11 ones on XWayland; what
// it dictates is typed into a native Wayland application through the RemoteDesktop portal and
// left on the clipboard. Keys and screenshots come from kivo-kwin-tool, to which KWin grants its
// fake input and its screenshot interface.
#include <gtest/gtest.h>

#include <fstream>

#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "support/dictation.h"
#include "support/process.h"
#include "support/text.h"
#include "support/x11.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280, kIslandWidth = 460;

class KwinSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("KIVO_KWIN_TOOL")) << "run under scripts/kwin-session";
    ASSERT_TRUE(std::getenv("KIVO_SPEECH_WAV")) << "run under scripts/virtual-mic";
    ASSERT_TRUE(x.ok()) << "no XWayland display";
    ASSERT_NO_FATAL_FAILURE(testing::start_signed_in(server));
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-kwin.XXXXXX").string();
    home = mkdtemp(pattern.data());
    data = home / "data" / config::app_id;
    artifacts = std::filesystem::path(std::getenv("KIVO_ARTIFACTS") ? std::getenv("KIVO_ARTIFACTS") : ".") / "kwin";
    std::filesystem::create_directories(artifacts);
  }

  // A native Wayland application filling the screen, with the keyboard focus once it shows.
  void start_target() {
    target = std::make_unique<testing::Process>(
        std::vector<std::string>{KIVO_TEXT_TARGET, typed_file().string()},
        std::map<std::string, std::optional<std::string>>{{"GDK_BACKEND", "wayland"}, {"KIVO_TARGET_MAXIMIZED", "1"}},
        home / "target.log");
    // KWin focuses a new window once it is mapped: a key reaching the field tells it has.
    ASSERT_TRUE(testing::eventually(
        [&] {
          tool("tap KEY_Z");
          return !typed().empty();
        },
        20s))
        << testing::read_file(home / "target.log");
    tool("tap KEY_LEFTCTRL KEY_A");
    tool("tap KEY_BACKSPACE");
    ASSERT_TRUE(testing::eventually([&] { return typed().empty(); }, 10s)) << typed();
  }
  void start_kivo() {
    app = testing::start_kivo(KIVO_BIN, home);
    ASSERT_TRUE(app) << log();
  }

  // Runs kivo-kwin-tool with `arguments`; true when it succeeded.
  static bool tool(const std::string& arguments) {
    return testing::run(std::string(std::getenv("KIVO_KWIN_TOOL")) + " " + arguments + " && echo ok") == "ok\n";
  }
  bool screenshot(const std::string& name) { return tool("screenshot '" + (artifacts / name).string() + "'"); }

  std::filesystem::path typed_file() const { return home / "typed.txt"; }
  std::string typed() const { return testing::read_file(typed_file()); }
  std::string log() const { return testing::read_file(home / "kivo.log"); }
  std::optional<Json> last_island() const { return testing::last_island_message(data / "events.log"); }
  bool done() const { return last_island() && last_island()->at("state") == "done"; }
  std::string speak() const {
    return testing::run(std::string("paplay --device=vspk ") + std::getenv("KIVO_SPEECH_WAV"));
  }

  testing::XDesktop x;
  std::unique_ptr<devserver::DevServer> server;
  std::filesystem::path home, data, artifacts;
  std::unique_ptr<testing::Process> target, app;
};

// The first dictation after the start, triggered through the application's action as a custom
// command shortcut runs it: the island shows at the top centre over the application, and the
// text reaches the application's field and the clipboard.
TEST_F(KwinSession, TheFirstDictationIsTypedIntoANativeWindowAndLeftOnTheClipboard) {
  const std::string said = "Bonjour de Plasma.";
  server->set_dictate_text(said);
  ASSERT_NO_FATAL_FAILURE(start_target());
  ASSERT_NO_FATAL_FAILURE(start_kivo());

  // Plasma puts no panel here: the island hangs from the very top, centred.
  const auto island = x.by_role("island");
  ASSERT_TRUE(island) << "no island window";
  const auto where = x.geometry(*island);
  ASSERT_TRUE(where);
  EXPECT_EQ(where->x, (kScreenWidth - kIslandWidth) / 2);
  EXPECT_EQ(where->y, 0);
  const auto main = x.by_role("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(x.viewable(*main)) << "signed in, Kivo opens no window";
  ASSERT_TRUE(screenshot("kwin-before.png"));

  const std::string toggle = std::string("gapplication action ") + config::app_id + " dictation-toggle";
  testing::run(toggle);
  ASSERT_TRUE(testing::eventually([&] { return testing::microphone_open(); }, 10s)) << log();
  speak();
  ASSERT_TRUE(screenshot("kwin-listening.png"));
  testing::run(toggle);

  ASSERT_TRUE(testing::eventually([&] { return done(); }, 30s)) << log();
  EXPECT_EQ(last_island()->at("pasted"), true) << log();
  EXPECT_TRUE(testing::eventually([&] { return typed() == said; }, 10s)) << "typed: " << typed() << "\n" << log();
  EXPECT_EQ(testing::run("wl-paste --no-newline"), said) << "a native Wayland client reads what Kivo copied";
  std::this_thread::sleep_for(500ms);  // the page draws its last state a moment after it was told
  ASSERT_TRUE(screenshot("kwin-pasted.png"));

  // The listening pill at the top centre, dark over the light field of the application, which
  // still shows beside it; before the press the field showed there too.
  EXPECT_EQ(testing::dark_over_light(artifacts / "kwin-before.png", artifacts / "kwin-listening.png", kScreenWidth / 2,
                                     40, 200),
            "");
}

}  // namespace
}  // namespace kivo
