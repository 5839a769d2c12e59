// Whole dictations in a Wayland session on sway (scripts/sway-session, under scripts/virtual-mic):
// the trigger bound in sway's configuration to Kivo's application actions, a virtual microphone,
// the stand-in server answering, and the text pasted into a native Wayland application, whose
// text field is read back. Kivo's windows are X11 ones, on XWayland.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/base64url.h"
#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "lib/placement.h"
#include "support/dictation.h"
#include "support/process.h"
#include "support/sway.h"
#include "support/text.h"
#include "support/x11.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::microphone_open;
using testing::read_file;
using testing::run;
using testing::sway;
using testing::sway_focus;

constexpr int kScreenWidth = 1280;

// The trigger's press or release, as sway's binding for it runs it.
void binding(const char* action) {
  run(std::string("swaymsg exec 'gapplication action ") + config::app_id + " " + action + "' >/dev/null");
}

// The RGB value of one pixel of a grim screenshot.
uint32_t pixel(const std::filesystem::path& png, int x, int y) { return testing::pixel_at(png, x, y).value_or(0xbad); }

class SwayDictation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(std::getenv("SWAYSOCK")) << "run under scripts/sway-session";
    ASSERT_TRUE(std::getenv("KIVO_SPEECH_WAV")) << "run under scripts/virtual-mic";
    // The seat's keyboard and mouse, there before any application starts, as on a desktop.
    devices =
        new testing::Process({KIVO_VIRTUAL_DEVICES}, {}, std::filesystem::temp_directory_path() / "kivo-devices.log");
    ASSERT_TRUE(eventually([] { return testing::sway_seat_has_keyboard_and_pointer(); }, 10s));
  }
  static void TearDownTestSuite() { delete devices; }
  static inline testing::Process* devices = nullptr;

  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "no XWayland display";
    ASSERT_NO_FATAL_FAILURE(testing::start_signed_in(server));
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-sway.XXXXXX").string();
    home = mkdtemp(pattern.data());
    data = home / "data" / config::app_id;
    artifacts = std::filesystem::path(std::getenv("KIVO_ARTIFACTS") ? std::getenv("KIVO_ARTIFACTS") : ".") / "sway";
    std::filesystem::create_directories(artifacts);
  }
  void TearDown() override { sway("workspace 1"); }

  // The text target, a native Wayland application with the keyboard focus (with `initial`, its
  // second word selected), then Kivo with `settings` ready to take the trigger.
  void start(const Json& settings = Json::object(), std::optional<std::string> initial = std::nullopt) {
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << settings.dump();
    std::vector<std::string> argv{KIVO_TEXT_TARGET, typed_file().string()};
    if (initial) argv.push_back(*initial);
    target = std::make_unique<testing::Process>(
        argv,
        std::map<std::string, std::optional<std::string>>{{"GDK_BACKEND", "wayland"},
                                                          {"KIVO_CLICK_LOG", (home / "clicks.log").string()}},
        home / "target.log");
    ASSERT_TRUE(eventually([] { return sway_focus() == "kivo-text-target"; }, 10s)) << "focus: " << sway_focus();
    app = testing::start_kivo(KIVO_BIN, home);
    ASSERT_TRUE(app) << log();
  }

  std::filesystem::path typed_file() const { return home / "typed.txt"; }
  std::string typed() const { return read_file(typed_file()); }
  std::string log() const { return read_file(home / "kivo.log"); }
  std::vector<std::string> island() const { return testing::island_states(data / "events.log"); }
  void expect_island(const std::vector<std::string>& expected) {
    EXPECT_TRUE(eventually([&] { return island().size() >= expected.size(); }, 30s)) << log();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(island(), expected);
  }
  std::vector<devserver::Recorded> uploads() const {
    std::vector<devserver::Recorded> found;
    for (const auto& r : server->requests())
      if (r.path == "/api/m/dictate") found.push_back(r);
    return found;
  }
  bool screenshot(const std::string& name) {
    return run("grim '" + (artifacts / name).string() + "' && echo ok") == "ok\n";
  }

  testing::XDesktop x;
  std::unique_ptr<devserver::DevServer> server;
  std::filesystem::path home, data, artifacts;
  std::unique_ptr<testing::Process> target, app;
};

// The island is an override-redirect X window: sway leaves it where Kivo puts it (the top centre
// of the screen, not a floating window in the middle), never manages it (no node of its tree, so
// on no workspace in particular) and never gives it the focus. XWayland does not hand its empty
// input shape to sway, which would give it every click on its rectangle: it is mapped only while
// it shows something.
TEST_F(SwayDictation, TheIslandHangsAtTheTopCentreAndLeavesTheFocusAlone) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto island = x.by_role("island");
  ASSERT_TRUE(island) << "no island window";
  EXPECT_TRUE(eventually([&] { return !x.viewable(*island); }, 10s)) << "a resting island stays mapped";

  binding("dictation-press");
  ASSERT_TRUE(eventually([&] { return x.viewable(*island); }, 10s)) << "the island never showed\n" << log();
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(x.display(), *island, &attributes));
  EXPECT_TRUE(attributes.override_redirect);
  const auto where = x.geometry(*island);
  ASSERT_TRUE(where);
  EXPECT_EQ(where->x, (kScreenWidth - kIslandWidth) / 2);
  EXPECT_EQ(where->y, 0);
  EXPECT_EQ(where->width, kIslandWidth);
  EXPECT_EQ(where->height, kIslandHeight);
  EXPECT_EQ(x.input_rectangles(*island), 0) << "clicks are not the island's";
  EXPECT_EQ(run("swaymsg -t get_tree | jq '[.. | objects | select(.window_properties.window_role? == \"island\")] | "
                "length'"),
            "0\n")
      << "sway manages the island";
  EXPECT_EQ(sway_focus(), "kivo-text-target") << "the island took the focus";
  binding("dictation-release");
  EXPECT_TRUE(eventually([&] { return !x.viewable(*island); }, 10s)) << "the island stays mapped once back at rest";
}

// At rest the island lets clicks through to the windows below it, as on X11: a click on the text
// field beside the island and one where the island lies over it both reach the field.
TEST_F(SwayDictation, ClicksWhereTheIslandLiesReachTheWindowBelow) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto island = x.by_role("island");
  ASSERT_TRUE(island);
  ASSERT_TRUE(eventually([&] { return !x.viewable(*island); }, 10s));
  const auto clicks = [&] { return read_file(home / "clicks.log"); };
  const auto click = [&](int x, int y) {
    return run("'" KIVO_VIRTUAL_DEVICES "' click " + std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(kScreenWidth) + " 800 && echo ok") == "ok\n";
  };
  ASSERT_TRUE(click(100, 300));
  ASSERT_TRUE(eventually([&] { return !clicks().empty(); }, 5s)) << "a click beside the island never reached the field";
  const std::string beside = clicks();
  ASSERT_TRUE(click(kScreenWidth / 2, 60));
  EXPECT_TRUE(eventually([&] { return clicks() != beside; }, 5s))
      << "a click where the resting island lies never reached the text field below it";
}

// A key combination bound in sway's configuration drives Kivo: pressed (a virtual keyboard's keys
// fire the binding as a real keyboard's would), it records; let go, the release binding stops it
// (too short to be sent). Each binding spawns its own process, so the key is held a quarter of a
// second, as a hand would: with both events in the same millisecond the two processes could reach
// Kivo in either order.
TEST_F(SwayDictation, TheCompositorsKeyBindingsDriveTheTrigger) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(run("wtype -M alt -P space -s 250 -p space -m alt && echo ok"), "ok\n");
  expect_island({"idle", "listening", "idle"});
  EXPECT_TRUE(uploads().empty());
  EXPECT_TRUE(eventually([] { return !microphone_open(); }, 10s));
}

// The user dictates into one native Wayland window and moves to another while the server holds
// its answer back: nothing is typed into either, the text is on the clipboard, the island says
// "Copié". Back in the first window before the answer, it is pasted there.
TEST_F(SwayDictation, TheTextGoesOnlyIntoTheWindowItWasDictatedInto) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto focused_id = [] {
    return run("swaymsg -t get_tree | jq '.. | objects | select(.focused == true) | .id'");
  };
  const std::string first = focused_id();
  const auto other_file = home / "other.txt";
  testing::Process other({KIVO_TEXT_TARGET, other_file.string()}, {{"GDK_BACKEND", "wayland"}}, home / "other.log");
  ASSERT_TRUE(eventually([&] { return focused_id() != first && sway_focus() == "kivo-text-target"; }, 10s));
  const std::string second = focused_id();
  const auto bring_to_front = [&](const std::string& id) {
    return sway("[con_id=" + id.substr(0, id.find('\n')) + "] focus") &&
           eventually([&] { return focused_id() == id; }, 10s);
  };
  const auto pasted = [&] {
    Json last;
    std::ifstream in(data / "events.log");
    for (std::string line; std::getline(in, line);) {
      const Json l = Json::parse(line, nullptr, false);
      if (!l.is_discarded() && l.value("event", "") == "island") last = l.at("payload");
    }
    return last.value("pasted", Json(nullptr));
  };

  const struct {
    const char* what;
    std::vector<std::string> meanwhile;
    bool pasted;
  } cases[] = {
      {"the user moves to another window", {second}, false},
      {"the user comes back before the answer", {second, first}, true},
  };
  std::size_t done = 0;
  std::string pasted_so_far;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(bring_to_front(first));
    const std::string said = std::string("Dicté quand ") + c.what + ".";
    server->set_dictate_text(said);
    server->steer("/api/m/dictate", devserver::Steer{.held = true});
    binding("dictation-press");
    ASSERT_TRUE(eventually([] { return microphone_open(); }, 10s)) << log();
    std::this_thread::sleep_for(1s);
    binding("dictation-release");
    ASSERT_TRUE(eventually([&] { return uploads().size() == done + 1; }, 30s)) << log();
    for (const std::string& id : c.meanwhile) ASSERT_TRUE(bring_to_front(id));
    server->release_held();
    ASSERT_TRUE(eventually([&] { return std::ranges::count(island(), "done:") > static_cast<long>(done); }, 30s))
        << log();
    ++done;
    EXPECT_EQ(pasted(), c.pasted) << (c.pasted ? "\"Collé\"" : "\"Copié\"");
    if (c.pasted) pasted_so_far += said;
    EXPECT_TRUE(eventually([&] { return typed() == pasted_so_far; }, 10s)) << "typed: " << typed();
    EXPECT_EQ(read_file(other_file), "") << "typed into the other window";
    EXPECT_EQ(run("wl-paste --no-newline"), said);
  }
}

// Held two seconds while the user speaks, over a native Wayland text field with a word selected:
// the island shows at the top centre, above the field, on every workspace; the selected word goes
// with the recording; the answer replaces it in the field and stays on the clipboard for the
// native applications.
TEST_F(SwayDictation, HoldSpeakReleaseAndTheTextIsPastedIntoANativeWaylandApplication) {
  const char* speech = std::getenv("KIVO_SPEECH_WAV");
  const std::string said = "Bonjour, ceci est une dictée.";
  server->set_dictate_text(said);
  ASSERT_NO_FATAL_FAILURE(start({{"useSelection", true}}, "avant milieu après"));
  ASSERT_TRUE(screenshot("0-before.png"));

  binding("dictation-press");
  ASSERT_TRUE(eventually([] { return microphone_open(); }, 10s)) << "the app never opened the microphone\n" << log();
  ASSERT_TRUE(eventually([&] { return island().size() >= 2; }, 10s));
  run(std::string("paplay --device=vspk ") + speech);
  ASSERT_TRUE(screenshot("1-listening.png"));
  ASSERT_TRUE(sway("workspace 2"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(screenshot("2-listening-other-workspace.png"));
  ASSERT_TRUE(sway("workspace 1"));
  ASSERT_TRUE(eventually([] { return sway_focus() == "kivo-text-target"; }, 10s));
  binding("dictation-release");

  ASSERT_TRUE(eventually([&] { return typed() == "avant " + said + " après"; }, 30s)) << "typed: " << typed() << "\n"
                                                                                      << log();
  EXPECT_EQ(run("wl-paste --no-newline"), said) << "the text stays on the clipboard, for Wayland applications too";

  // What the server received: the recording and the context, the front application by its
  // Wayland app_id and the selected word.
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GT(sent[0].body.size(), 44u + 32000u) << "more than a second of 16 kHz audio";
  const Json context = Json::parse(decode_base64url(*sent[0].header("X-Dictation")).value_or(""));
  EXPECT_EQ(context.at("app"), "kivo-text-target");
  EXPECT_EQ(context.at("selection"), "milieu");
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
  ASSERT_TRUE(screenshot("3-done.png"));

  // The pictures: the pill at the top centre over the text field (black on the field's white),
  // the field visible below it and through the island's clear corners; the same pill over the
  // empty workspace's grey.
  const auto before = artifacts / "0-before.png", listening = artifacts / "1-listening.png",
             elsewhere = artifacts / "2-listening-other-workspace.png";
  const int centre = kScreenWidth / 2;
  EXPECT_EQ(pixel(before, centre, 50), 0xffffffu) << "the field's white where the pill will be";
  EXPECT_EQ(pixel(listening, centre, 50), 0x000000u) << "the pill, above the field";
  EXPECT_EQ(pixel(listening, centre, 300), 0xffffffu) << "the field, below the island";
  EXPECT_EQ(pixel(listening, (kScreenWidth - kIslandWidth) / 2 + 2, kIslandHeight - 5), 0xffffffu)
      << "the island's clear corner shows the field";
  EXPECT_EQ(pixel(elsewhere, centre, 50), 0x000000u) << "the pill on another workspace";
  EXPECT_EQ(pixel(elsewhere, centre, 300), 0x808080u) << "that workspace's empty grey";
}

}  // namespace
}  // namespace kivo
