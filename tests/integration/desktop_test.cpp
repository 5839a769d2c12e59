// The desktop services on a virtual X display (scripts/desktop-session): the clipboard shared
// with another X client, Control+V and Control+C reaching another process's window through
// XTest, and the name of the application in front.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <thread>

#include "lib/delivery.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/xi2_key_monitor.h"
#include "platform/linux/xtest_keyboard.h"
#include "support/fakes.h"
#include "support/main_loop.h"
#include "support/process.h"
#include "support/text.h"

namespace kivo::linux_desktop {
namespace {

using namespace std::chrono_literals;
using kivo::testing::read_file;
using kivo::testing::run;

using kivo::testing::on_worker;

class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display: run under scripts/desktop-session";
    // This thread plays the application's main thread: it owns the main loop's context.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  }

  // Starts the target application and waits until it has the keyboard focus.
  std::unique_ptr<testing::Process> start_target(std::optional<std::string> initial = std::nullopt) {
    std::vector<std::string> argv{KIVO_TEXT_TARGET, (tmp.path() / "typed.txt").string()};
    if (initial) argv.push_back(*initial);
    auto p = std::make_unique<testing::Process>(argv, std::map<std::string, std::optional<std::string>>{},
                                                tmp.path() / "target.log");
    const bool focused = testing::eventually(
        [&] {
          g_main_context_iteration(nullptr, FALSE);
          return desktop.front_application_name() == "Kivo-text-target";
        },
        10s);
    EXPECT_TRUE(focused) << "the target window never came to the front";
    std::this_thread::sleep_for(300ms);  // let it settle its focus and selection
    return p;
  }

  testing::TempDir tmp;
  GtkClipboardService clipboard;
  XTestKeyboard keyboard;
  X11Desktop desktop;
  GtkShell shell{"app.kivo.test.desktop"};  // only its main-thread queue is used
  TextDelivery delivery{clipboard, keyboard, shell};
};

TEST_F(DesktopTest, ClipboardIsSharedWithOtherClients) {
  ASSERT_TRUE(clipboard.write_text("Réunion à 10 h ✓"));
  EXPECT_EQ(on_worker([] { return run("xclip -selection clipboard -o"); }), "Réunion à 10 h ✓");

  // xclip serves the text until another client takes the clipboard over (our next write).
  run("printf 'venu d’ailleurs' | xclip -selection clipboard >/dev/null 2>&1 &");
  std::optional<std::string> read;
  testing::eventually([&] { return (read = on_worker([&] { return clipboard.read_text(); })) == "venu d’ailleurs"; },
                      10s);
  EXPECT_EQ(read, "venu d’ailleurs") << "read from a worker";

  ASSERT_TRUE(on_worker([&] { return clipboard.write_text(""); }));
  EXPECT_EQ(clipboard.read_text(), "") << "read on the main thread";
}

TEST_F(DesktopTest, XTestIsAvailableOnX11) { EXPECT_TRUE(keyboard.accessibility_trusted(false)); }

TEST_F(DesktopTest, PastesIntoTheApplicationInFront) {
  auto target = start_target();
  ASSERT_TRUE(delivery.write_clipboard("Bonjour à tous"));
  EXPECT_TRUE(on_worker([&] { return delivery.paste_clipboard(); }));
  EXPECT_TRUE(testing::eventually(
      [&] {
        g_main_context_iteration(nullptr, FALSE);
        return read_file(tmp.path() / "typed.txt") == "Bonjour à tous";
      },
      5s))
      << "typed: " << read_file(tmp.path() / "typed.txt");
}

TEST_F(DesktopTest, CapturesTheSelectionOfTheApplicationInFront) {
  auto target = start_target("un deux trois");
  ASSERT_TRUE(clipboard.write_text("presse-papiers d’avant"));
  EXPECT_EQ(on_worker([&] { return delivery.capture_selection(); }), "deux");
  EXPECT_EQ(clipboard.read_text(), "presse-papiers d’avant");
}

// Global combinations among other X clients: one that another client holds is refused with its
// reason; ours is reported pressed and released whatever Num Lock and Caps Lock say, and a key
// held down long enough to repeat gives one press and one release.
TEST_F(DesktopTest, GlobalCombinationsAreGrabbedOrReportedTaken) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  constexpr KeyCode kKeyK = 45, kSpace = 65;
  XGrabKey(other, kKeyK, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  X11Hotkeys hotkeys;
  std::vector<bool> seen;
  hotkeys.set_handler([&](bool pressed) { seen.push_back(pressed); });
  // The X server answers before the call returns.
  const auto grab = [&](const char* combination) {
    std::optional<std::expected<void, Failure>> answer;
    hotkeys.register_combination(*parse_accelerator(combination), [&](auto a) { answer = std::move(a); });
    return answer;
  };
  const auto taken = grab("Control+Alt+KeyK");
  ASSERT_TRUE(taken && !*taken);
  EXPECT_EQ(taken->error().user, "déjà prise par une autre application");
  EXPECT_TRUE(taken->error().detail.contains("BadAccess")) << taken->error().detail;
  const auto ours = grab("Alt+Space");
  ASSERT_TRUE(ours && *ours);

  const auto keys = [&](const std::string& xdotool_args, std::size_t events) {
    on_worker([&] { return run("xdotool " + xdotool_args); });
    EXPECT_TRUE(testing::eventually(
        [&] {
          g_main_context_iteration(nullptr, FALSE);
          return seen.size() >= events;
        },
        5s))
        << xdotool_args;
  };
  for (const char* lock : {"", "Num_Lock", "Caps_Lock"}) {
    SCOPED_TRACE(lock);
    seen.clear();
    if (*lock) run(std::string("xdotool key ") + lock);
    keys("keydown 64 keydown " + std::to_string(kSpace), 1);
    keys("keyup " + std::to_string(kSpace) + " keyup 64", 2);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    if (*lock) run(std::string("xdotool key ") + lock);
  }

  // Held well past the repeat delay, with repeat on as on a user's desktop.
  run("xset r on; xset r rate 250 30");
  seen.clear();
  keys("keydown 64 keydown " + std::to_string(kSpace) + " sleep 1.5", 1);
  keys("keyup " + std::to_string(kSpace) + " keyup 64", 2);
  EXPECT_EQ(seen, (std::vector<bool>{true, false})) << "the repeats are neither presses nor releases";
  run("xset r rate 660 25");

  // Let go of the grab: the keys go back to whoever has the focus.
  hotkeys.unregister_all();
  seen.clear();
  on_worker([&] { return run("xdotool keydown 64 key " + std::to_string(kSpace) + " keyup 64"); });
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(10000);
  EXPECT_TRUE(seen.empty());
  XCloseDisplay(other);
}

// The lone key's events come from raw key events, which must keep coming while another client
// grabs the whole keyboard (a window manager's shortcut, an open menu): otherwise the release of
// a held key is missed and its recording runs on.
TEST_F(DesktopTest, RawKeyEventsComeWhileAnotherClientGrabsTheKeyboard) {
  XI2KeyMonitor monitor;
  std::vector<KeyEvent> seen;
  ASSERT_TRUE(monitor.start([&](const KeyEvent& e) { seen.push_back(e); }));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(other, False);

  constexpr int kRightControl = 105;
  on_worker([&] {
    return run("xdotool keydown " + std::to_string(kRightControl) + " sleep 0.3 keyup " +
               std::to_string(kRightControl));
  });
  testing::eventually(
      [&] {
        g_main_context_iteration(nullptr, FALSE);
        return seen.size() >= 2;
      },
      5s);
  using enum ModifierKey;
  EXPECT_EQ(seen, (std::vector<KeyEvent>{ModifierChanged{right_control, {right_control}},
                                         ModifierChanged{right_control, {}}}));
  XUngrabKeyboard(other, CurrentTime);
  XCloseDisplay(other);
}

TEST_F(DesktopTest, NameOfTheApplicationInFront) {
  EXPECT_EQ(application_name_for("NoSuchClass", "nosuch"), "NoSuchClass");
  auto target = start_target();
  EXPECT_EQ(desktop.front_application_name(), "Kivo-text-target");
  const auto monitor = desktop.primary_monitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->width, 1280);
  EXPECT_EQ(monitor->scale, 1.0);
}

}  // namespace
}  // namespace kivo::linux_desktop
