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
#include "lib/placement.h"
#include "support/dictation.h"
#include "support/process.h"
#include "support/text.h"
#include "support/x11.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280;

std::string kglobalaccel(const std::string& path, const std::string& method, const std::string& arguments = "") {
  return testing::run("gdbus call --session --dest org.kde.kglobalaccel --object-path " + path + " --method " + method +
                      " " + arguments + " 2>&1");
}

// Whether Plasma's portal holds the shortcuts of a session live in kglobalaccel, under the
// `component` named after the session's handle token: the portal has registered them, and
// kglobalaccel hands their key presses to it.
bool shortcut_live(const std::string& component) {
  return kglobalaccel("/component/" + component, "org.kde.kglobalaccel.Component.isActive") == "(true,)\n";
}

// The component of the shortcuts whose page of System Settings the portal opened last (with the
// stand-in xdg-open of scripts/kwin-session); empty before it opened one.
std::string component_opened() {
  const std::string opened = testing::read_file(std::getenv("KIVO_OPENED_LOG"));
  const std::string page = "systemsettings://kcm_keys/";
  const auto at = opened.rfind(page);
  if (at == std::string::npos) return "";
  return opened.substr(at + page.size(), opened.find('\n', at) - at - page.size());
}

// What System Settings does when the user gives keys to the action `id` of `component`, on the
// page Plasma
// opened for Kivo's shortcut: the action, as kglobalaccel lists it, registered (it is already, by
// the portal) and the keys set as another program's, which kglobalaccel keeps and tells the
// program that owns the action. `qt_keys` as Qt numbers a key combination.
void assign_keys(const std::string& component, const std::string& id, int qt_keys) {
  const std::string listed = kglobalaccel("/kglobalaccel", "org.kde.KGlobalAccel.allActionsForComponent",
                                          "\"['" + component + "', '', '', '']\"");
  const auto at = listed.find("['" + component + "', '" + id + "'");
  ASSERT_NE(at, std::string::npos) << listed;
  // ['component', 'action', 'component name', 'action name']
  const std::string action = listed.substr(at, listed.find(']', at) + 1 - at);
  EXPECT_EQ(kglobalaccel("/kglobalaccel", "org.kde.KGlobalAccel.doRegister", "\"" + action + "\""), "()\n");
  EXPECT_EQ(kglobalaccel("/kglobalaccel", "org.kde.KGlobalAccel.setForeignShortcut",
                         "\"" + action + "\" \"[" + std::to_string(qt_keys) + "]\""),
            "()\n");
  EXPECT_EQ(kglobalaccel("/kglobalaccel", "org.kde.KGlobalAccel.shortcut", "\"" + action + "\""),
            "([" + std::to_string(qt_keys) + "],)\n");
}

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
  std::size_t dictations_done() const {
    std::size_t count = 0;
    for (const auto& state : testing::island_states(data / "events.log")) count += state.rfind("done", 0) == 0;
    return count;
  }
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

// Plasma 5.27 binds no key when asked: it opens System Settings on the page of Kivo's shortcut,
// where the user gives it keys. Those keys, held, dictate into the native application, and they
// still do after Kivo was restarted, since Kivo's session keeps its handle token, which names the
// shortcut's component.
TEST_F(KwinSession, TheKeysTheUserGaveInSystemSettingsDictateAndStillDoAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start_target());
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  ASSERT_TRUE(std::getenv("KIVO_OPENED_LOG")) << "run under scripts/kwin-session";
  ASSERT_TRUE(testing::eventually([] { return !component_opened().empty(); }, 30s)) << "no page opened\n" << log();
  const std::string component = component_opened();
  ASSERT_TRUE(testing::eventually([&] { return shortcut_live(component); }, 10s))
      << "Plasma holds no shortcut of " << component << ": "
      << kglobalaccel("/kglobalaccel", "org.kde.KGlobalAccel.allMainComponents") << "\n"
      << testing::read_file(std::getenv("KIVO_PORTAL_KDE_LOG")) << log();

  // Meta+Shift+K, as Qt numbers it: not what Kivo asked for, so only the user's choice works.
  constexpr int kMeta = 0x10000000, kShift = 0x02000000, kKeyK = 0x4b;
  ASSERT_NO_FATAL_FAILURE(assign_keys(component, "dictation", kMeta | kShift | kKeyK));

  // Held for the whole sentence, then let go.
  const auto dictate = [&](const std::string& said) {
    server->set_dictate_text(said);
    const std::size_t before = dictations_done();
    auto keys = std::make_unique<testing::Process>(
        std::vector<std::string>{std::getenv("KIVO_KWIN_TOOL"), "hold", "KEY_LEFTMETA", "KEY_LEFTSHIFT", "KEY_K"},
        std::map<std::string, std::optional<std::string>>{}, home / "keys.log");
    ASSERT_TRUE(testing::eventually([&] { return testing::read_file(home / "keys.log") == "down\n"; }, 10s))
        << testing::read_file(home / "keys.log");
    ASSERT_TRUE(testing::eventually([&] { return testing::microphone_open(); }, 10s)) << "no recording\n" << log();
    speak();
    keys.reset();  // ends the tool, which lets the keys go
    ASSERT_TRUE(testing::eventually([&] { return dictations_done() > before; }, 30s)) << log();
    EXPECT_EQ(last_island()->at("pasted"), true) << log();
    EXPECT_TRUE(testing::eventually([&] { return typed().find(said) != std::string::npos; }, 10s))
        << "typed: " << typed() << "\n"
        << log();
  };
  ASSERT_NO_FATAL_FAILURE(dictate("Raccourci de Plasma."));

  // A new start: the portal lets go of the action with Kivo's session, and takes it again with
  // the next one, under the same name, with the keys the user gave.
  app.reset();
  ASSERT_TRUE(testing::eventually([&] { return !shortcut_live(component); }, 10s)) << "the old session is still there";
  const std::string opened_before = testing::read_file(std::getenv("KIVO_OPENED_LOG"));
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  ASSERT_TRUE(testing::eventually([&] { return shortcut_live(component); }, 30s)) << "not under the same name\n"
                                                                                  << log();
  ASSERT_NO_FATAL_FAILURE(dictate(" Encore lui."));
  EXPECT_EQ(typed(), "Raccourci de Plasma. Encore lui.");
  // The keys are kept: System Settings is not opened again at this start.
  EXPECT_EQ(testing::read_file(std::getenv("KIVO_OPENED_LOG")), opened_before);
  EXPECT_TRUE(log().contains("the desktop kept the keys given to \"kivo_dictation\" in its settings: Meta+Shift+K"))
      << log();
}

}  // namespace
}  // namespace kivo
