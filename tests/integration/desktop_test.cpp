// The desktop services on a virtual X display (scripts/desktop-session): the clipboard shared
// with another X client, Control+V and Control+C reaching another process's window through
// XTest, whatever modifiers are held, a real terminal emulator, and the application in front.
#include <gtest/gtest.h>
// After the test framework: X11's headers define macros (None…) that would rename its types.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/delivery.h"
#include "platform/linux/base/desktop_entries.h"
#include "platform/linux/base/main_thread.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/x11/x11_desktop.h"
#include "platform/linux/x11/x11_hotkeys.h"
#include "platform/linux/x11/xi2_key_monitor.h"
#include "platform/linux/x11/xtest_keyboard.h"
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
    // Desktop entries of the tests' own, beside the system's; GIO reads the variable once.
    char folder[] = "/tmp/kivo-desktop-test.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    data_home = folder;
    std::filesystem::create_directories(data_home / "applications");
    g_setenv("XDG_DATA_HOME", folder, TRUE);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display: run under scripts/desktop-session";
    // This thread plays the application's main thread: it owns the main loop's context.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  }

  static void TearDownTestSuite() { std::filesystem::remove_all(data_home); }

  // Starts the target application and waits until it has the keyboard focus.
  std::unique_ptr<testing::Process> start_target(std::optional<std::string> initial = std::nullopt,
                                                 std::map<std::string, std::optional<std::string>> env = {}) {
    std::vector<std::string> argv{KIVO_TEXT_TARGET, (tmp.path() / "typed.txt").string()};
    if (initial) argv.push_back(*initial);
    auto p = std::make_unique<testing::Process>(argv, env, tmp.path() / "target.log");
    EXPECT_EQ(wait_front("Kivo-text-target"), (FrontApplication{"Kivo-text-target", false}))
        << "the target window never came to the front";
    std::this_thread::sleep_for(300ms);  // let it settle its focus and selection
    return p;
  }

  // The application in front once it is the one named `name` (within a few seconds), turning
  // the main loop meanwhile; else the last one seen.
  std::optional<FrontApplication> wait_front(const std::string& name) {
    std::optional<FrontApplication> front;
    testing::eventually(
        [&] {
          g_main_context_iteration(nullptr, FALSE);
          front = desktop.front_application();
          return front && front->name == name;
        },
        10s);
    return front;
  }

  // Turns the main loop until `condition` holds, for a few seconds at most.
  template <typename F>
  bool eventually_here(F condition) {
    return testing::eventually(
        [&] {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          return condition();
        },
        10s);
  }

  static inline std::filesystem::path data_home;

  testing::TempDir tmp;
  GtkClipboardService clipboard;
  XTestKeyboard keyboard;
  X11Desktop desktop;
  GtkShell shell{"app.kivo.test.desktop", current_session_kind()};  // only its main-thread queue is used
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

// The user still holds keys when the paste fires (the dictation shortcut, a hand on Shift): the
// application gets a plain Control+V, and the keys are held again afterwards.
TEST_F(DesktopTest, PastesAPlainControlVWhileTheUserStillHoldsModifiers) {
  constexpr KeyCode kShiftL = 50, kAltL = 64, kControlR = 105, kSuperL = 133;
  const struct {
    const char* what;
    std::vector<KeyCode> held;
  } cases[] = {
      {"Shift", {kShiftL}},
      {"Shift and Alt", {kShiftL, kAltL}},
      {"Control and Alt", {kControlR, kAltL}},
      {"Super", {kSuperL}},
  };
  const auto key_log = tmp.path() / "keys.log";
  auto target = start_target(std::nullopt, {{"KIVO_KEY_LOG", key_log.string()}});
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const auto held_now = [&](KeyCode k) {
    char keys[32];
    XQueryKeymap(dpy, keys);
    return (keys[k / 8] & (1 << (k % 8))) != 0;
  };
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string down, up;
    for (KeyCode k : c.held) down += " keydown " + std::to_string(k), up = " keyup " + std::to_string(k) + up;
    run("xdotool" + down);
    const std::size_t logged_before = read_file(key_log).size();
    const std::string word = std::string(c.what) + ". ";
    ASSERT_TRUE(delivery.write_clipboard(word));
    EXPECT_TRUE(on_worker([&] { return delivery.paste_clipboard(); }));
    expected += word;
    EXPECT_TRUE(eventually_here([&] { return read_file(tmp.path() / "typed.txt") == expected; }))
        << "typed: " << read_file(tmp.path() / "typed.txt");
    for (KeyCode k : c.held) EXPECT_TRUE(held_now(k)) << "key " << int(k) << " is held again";
    run("xdotool" + up);
    for (KeyCode k : c.held) EXPECT_FALSE(held_now(k)) << "key " << int(k) << " let go by its holder";

    // What the application saw: one V, with Control and no other modifier.
    std::vector<std::pair<std::string, unsigned>> letters;
    const std::string logged = read_file(key_log).substr(logged_before);
    std::istringstream log(logged);
    for (std::string t, name; log >> t >> name;) {
      unsigned state = 0;
      log >> state;
      if (name == "v" || name == "V") letters.emplace_back(name, state);
    }
    ASSERT_EQ(letters.size(), 1u) << logged;
    EXPECT_EQ(letters[0].first, "v");
    EXPECT_EQ(letters[0].second & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), unsigned(ControlMask))
        << "state " << letters[0].second;
  }
}

// "Collé" means read: the application in front asked for the text after the keystroke. A
// window without a text field ignores Control+V, and the text counts as copied only.
TEST_F(DesktopTest, PastedOnlyWhenTheApplicationReadsTheClipboard) {
  {
    auto target = start_target();
    ASSERT_TRUE(delivery.write_clipboard("lu"));
    EXPECT_TRUE(on_worker([&] { return delivery.paste_clipboard(); }));
    EXPECT_TRUE(eventually_here([&] { return read_file(tmp.path() / "typed.txt") == "lu"; }));
  }
  testing::Process message({"xmessage", "-geometry", "300x100+100+100", "Kivo"}, {}, tmp.path() / "xmessage.log");
  ASSERT_EQ(wait_front("Xmessage"), (FrontApplication{"Xmessage", false}));
  ASSERT_TRUE(delivery.write_clipboard("pas lu"));
  EXPECT_FALSE(on_worker([&] { return delivery.paste_clipboard(); }));
}

// A real terminal emulator running a program that reads what is typed, key by key: the
// selection is taken from the terminal without Control+C, which would end the program, and the
// answer is pasted into the program with Control+Shift+V.
TEST_F(DesktopTest, TerminalsGiveTheirSelectionWithoutControlCAndPasteWithShift) {
  const auto typed = tmp.path() / "typed.txt";
  testing::Process terminal({"lxterminal", "--geometry=60x12", "-e",
                             "sh -c 'for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do echo kivo-selection; done; "
                             "stty -icanon; exec cat > " +
                                 typed.string() + "'"},
                            {}, tmp.path() / "terminal.log");
  const auto front = wait_front("LXTerminal");
  ASSERT_TRUE(front) << "no terminal in front";
  EXPECT_EQ(*front, (FrontApplication{"LXTerminal", true})) << "its desktop entry names it a terminal emulator";
  ASSERT_TRUE(eventually_here([&] { return std::filesystem::exists(typed); })) << "the program never started";

  // Select one of the lines the program wrote, as a user does: three clicks on it.
  const std::string geometry = run("xdotool getactivewindow getwindowgeometry --shell");
  int x = 0, y = 0, width = 0, height = 0;
  std::istringstream fields(geometry);
  for (std::string line; std::getline(fields, line);) {
    if (line.starts_with("X=")) x = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
    if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
  }
  run("xdotool mousemove " + std::to_string(x + width / 2) + " " + std::to_string(y + height / 2) +
      " click --repeat 3 --delay 80 1");

  std::optional<std::string> selection;
  EXPECT_TRUE(eventually_here([&] {
    selection = on_worker([&] { return delivery.capture_selection(front->terminal); });
    return selection && selection->starts_with("kivo-selection");
  })) << "selection: "
      << selection.value_or("(none)");
  EXPECT_TRUE(terminal.running()) << "the program was interrupted";

  ASSERT_TRUE(delivery.write_clipboard("réponse de Kivo"));
  EXPECT_TRUE(on_worker([&] { return delivery.paste_clipboard(front->terminal); }));
  EXPECT_TRUE(eventually_here([&] { return read_file(typed) == "réponse de Kivo"; }))
      << "the program read: " << read_file(typed);
  EXPECT_TRUE(terminal.running()) << "the program was interrupted";
}

// The desktop entries are read once, not at each press, and again when one is added, changed
// or removed.
TEST_F(DesktopTest, DesktopEntriesAreReadAgainWhenTheyChange) {
  testing::Process message({"xmessage", "-geometry", "300x100+100+100", "Kivo"}, {}, tmp.path() / "xmessage.log");
  ASSERT_EQ(wait_front("Xmessage"), (FrontApplication{"Xmessage", false}));
  const auto entry = data_home / "applications" / "kivo-test-message.desktop";
  const auto write_entry = [&](const std::string& name, const std::string& categories) {
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=" << name
                         << "\nExec=xmessage Kivo\nStartupWMClass=Xmessage\nCategories=" << categories << "\n";
  };
  write_entry("Message de test", "Utility;");
  EXPECT_EQ(wait_front("Message de test"), (FrontApplication{"Message de test", false})) << "a new entry";
  write_entry("Console de test", "System;TerminalEmulator;");
  EXPECT_EQ(wait_front("Console de test"), (FrontApplication{"Console de test", true})) << "a changed entry";
  std::filesystem::remove(entry);
  EXPECT_EQ(wait_front("Xmessage"), (FrontApplication{"Xmessage", false})) << "a removed entry";
}

TEST_F(DesktopTest, CapturesTheSelectionOfTheApplicationInFront) {
  auto target = start_target("un deux trois");
  ASSERT_TRUE(clipboard.write_text("presse-papiers d’avant"));
  EXPECT_EQ(on_worker([&] { return delivery.capture_selection(); }), "deux");
  EXPECT_EQ(clipboard.read_text(), "presse-papiers d’avant");
}

// What another X client sees of Kivo's clipboard: its targets (one per line), and the content of
// the transient hint's target ("" when there is none).
struct Offered {
  std::string targets, hint, text;
};
Offered offered() {
  return {run("xclip -selection clipboard -t TARGETS -o"),
          run("xclip -selection clipboard -t " + std::string(kTransientHint) + " -o 2>/dev/null"),
          run("xclip -selection clipboard -o")};
}
bool offers_hint(const Offered& o) {
  return ("\n" + o.targets).contains("\n" + std::string(kTransientHint) + "\n") && o.hint == kTransientHintValue;
}

// A transient text is offered with the clipboard managers' hint beside its text targets, and an
// ordinary one without it; a manager asking for the hint reads no text.
TEST_F(DesktopTest, TransientTextsCarryTheClipboardManagersHint) {
  for (const bool transient : {false, true}) {
    SCOPED_TRACE(transient ? "transient" : "kept");
    const std::string text = transient ? std::string(kClipboardMarker) : "Réunion à 10 h ✓";
    ASSERT_TRUE(transient ? clipboard.write_transient_text(text) : clipboard.write_text(text));
    const auto reads = clipboard.reads_served();
    const Offered o = on_worker(offered);
    EXPECT_EQ(o.text, text);
    EXPECT_TRUE(o.targets.contains("UTF8_STRING\n")) << o.targets;
    EXPECT_EQ(offers_hint(o), transient) << o.targets << "hint: " << o.hint;
    EXPECT_EQ(clipboard.reads_served(), *reads + 1) << "the text read once, the hint never counted as a paste";
  }
}

// The copy keystroke for the selection: while it is on its way the marker is on the clipboard,
// marked transient; the user's clipboard put back afterwards is too; the text delivered next is
// an ordinary copy. The application in front is played by xclip, which copies its "selection".
TEST_F(DesktopTest, TheMarkerAndTheClipboardPutBackAreTransientTheDeliveredTextIsNot) {
  // Answers the copy keystroke from a thread of its own, so that the main loop turns and serves
  // the clipboard meanwhile.
  struct CopyingApplication final : Keyboard {
    bool accessibility_trusted(bool) override { return true; }
    void post_shortcut(char c, bool, std::function<void(bool)> done) override {
      helper = std::thread([this, c, done = std::move(done)] {
        EXPECT_EQ(c, 'c');
        during_copy = offered();
        run("printf 'deux' | xclip -selection clipboard >/dev/null 2>&1 &");
        testing::eventually([] { return run("xclip -selection clipboard -o") == "deux"; }, 10s);
        done(true);
      });
    }
    ~CopyingApplication() override {
      if (helper.joinable()) helper.join();
    }
    std::thread helper;
    Offered during_copy;
  } application;
  TextDelivery capture{clipboard, application, shell, DeliveryTiming{180ms, 60ms, 30s, 1000ms}};

  ASSERT_TRUE(clipboard.write_text("presse-papiers d’avant"));
  EXPECT_EQ(on_worker([&] { return capture.capture_selection(); }), "deux");
  EXPECT_EQ(application.during_copy.text, std::string(kClipboardMarker));
  EXPECT_TRUE(offers_hint(application.during_copy)) << application.during_copy.targets;
  const Offered put_back = on_worker(offered);
  EXPECT_EQ(put_back.text, "presse-papiers d’avant");
  EXPECT_TRUE(offers_hint(put_back)) << put_back.targets;

  ASSERT_TRUE(on_worker([&] { return capture.write_clipboard("Le texte dicté."); }));
  const Offered delivered = on_worker(offered);
  EXPECT_EQ(delivered.text, "Le texte dicté.");
  EXPECT_FALSE(offers_hint(delivered)) << delivered.targets;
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
  hotkeys.set_handler([&](TriggerEvent e) { seen.push_back(e == TriggerEvent::press); });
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
  ASSERT_TRUE(monitor.start([&](const KeyEvent& e) {
    EXPECT_TRUE(on_main_thread()) << "the sink acts at once, on the main thread";
    seen.push_back(e);
  }));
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
  EXPECT_EQ(application_for("NoSuchClass", "nosuch"), (FrontApplication{"NoSuchClass", false}));
  auto target = start_target();
  EXPECT_EQ(desktop.front_application(), (FrontApplication{"Kivo-text-target", false}));
  const auto monitor = desktop.primary_monitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->width, 1280);
  EXPECT_EQ(monitor->scale, 1.0);
}

}  // namespace
}  // namespace kivo::linux_desktop
