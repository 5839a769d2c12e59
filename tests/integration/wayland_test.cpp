// The Wayland services in a headless sway (scripts/sway-session): the clipboard through the
// compositor's data-control protocol, shared with native Wayland clients whatever has the focus;
// Control+V and Control+C through its virtual keyboard into a native GTK window; the application
// in front as sway tells it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "lib/delivery.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/wayland/wayland_clipboard.h"
#include "platform/linux/wayland/wayland_desktop.h"
#include "platform/linux/wayland/wayland_virtual_keyboard.h"
#include "platform/linux/x11/x11_desktop.h"
#include "support/fakes.h"
#include "support/main_loop.h"
#include "support/process.h"
#include "support/sway.h"
#include "support/text.h"

namespace kivo::linux_desktop {
namespace {

using namespace std::chrono_literals;
using kivo::testing::read_file;
using kivo::testing::run;
using kivo::testing::sway;
using kivo::testing::sway_focus;

using kivo::testing::on_worker;

// Waits, turning the main loop, until `condition` holds.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
  return testing::eventually(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return condition();
      },
      limit);
}

class WaylandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(std::getenv("SWAYSOCK")) << "run under scripts/sway-session";
    // Kivo's windows are X11 ones, on XWayland.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no XWayland display";
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    // The seat's keyboard and mouse, there before any application starts, as on a desktop.
    devices =
        new testing::Process({KIVO_VIRTUAL_DEVICES}, {}, std::filesystem::temp_directory_path() / "kivo-devices.log");
    ASSERT_TRUE(eventually([] { return testing::sway_seat_has_keyboard_and_pointer(); }));
  }
  static void TearDownTestSuite() { delete devices; }
  static inline testing::Process* devices = nullptr;

  void SetUp() override {
    ASSERT_TRUE(clipboard) << "the compositor offers no data-control protocol";
    ASSERT_TRUE(keyboard) << "the compositor offers no virtual keyboard";
    delivery = std::make_unique<TextDelivery>(*clipboard, *keyboard, shell);
  }
  void TearDown() override { sway("workspace 1"); }

  // The text field, a native Wayland window (or an X11 one) with the keyboard focus.
  std::unique_ptr<testing::Process> start_target(const char* backend = "wayland",
                                                 std::optional<std::string> initial = std::nullopt) {
    std::vector<std::string> argv{KIVO_TEXT_TARGET, typed_file().string()};
    if (initial) argv.push_back(*initial);
    auto p = std::make_unique<testing::Process>(
        argv, std::map<std::string, std::optional<std::string>>{{"GDK_BACKEND", backend}}, tmp.path() / "target.log");
    const std::string expected = std::string(backend) == "x11" ? "Kivo-text-target" : "kivo-text-target";
    EXPECT_TRUE(eventually([&] { return sway_focus() == expected; })) << "focus: " << sway_focus();
    std::this_thread::sleep_for(300ms);  // let it settle its focus and selection
    return p;
  }
  std::filesystem::path typed_file() const { return tmp.path() / "typed.txt"; }

  testing::TempDir tmp;
  std::unique_ptr<WaylandClipboard> clipboard = WaylandClipboard::on(WaylandConnection::open());
  std::unique_ptr<WaylandVirtualKeyboard> keyboard = WaylandVirtualKeyboard::on(WaylandConnection::open());
  WaylandDesktop desktop{std::getenv("SWAYSOCK") ? std::getenv("SWAYSOCK") : "", std::make_unique<X11Desktop>()};
  GtkShell shell{"app.kivo.test.wayland", current_session_kind()};  // only its main-thread queue is used
  std::unique_ptr<TextDelivery> delivery;
};

// What Kivo copies reaches Wayland applications, and what they copy reaches Kivo, whether a
// Wayland window, an X window or no window at all has the focus.
TEST_F(WaylandTest, ClipboardIsSharedWithWaylandClientsWhateverHasTheFocus) {
  struct Focus {
    const char* what;
    const char* target_backend;  // nothing: an empty workspace
  };
  for (const Focus focus :
       {Focus{"a Wayland window", "wayland"}, Focus{"an X window", "x11"}, Focus{"nothing", nullptr}}) {
    SCOPED_TRACE(focus.what);
    std::unique_ptr<testing::Process> target;
    if (focus.target_backend) target = start_target(focus.target_backend);
    else ASSERT_TRUE(sway("workspace 2"));

    ASSERT_TRUE(clipboard->write_text("Réunion à 10 h ✓"));
    const auto reads = clipboard->reads_served();
    ASSERT_TRUE(reads) << "the compositor tells who reads";
    EXPECT_EQ(on_worker([] { return run("wl-paste --no-newline"); }), "Réunion à 10 h ✓");
    EXPECT_GT(clipboard->reads_served(), reads) << "that read is counted";
    EXPECT_EQ(clipboard->read_text(), "Réunion à 10 h ✓") << "Kivo's own text, read on the main thread";

    // What was selected last (terminals select into it), beside the clipboard.
    run("wl-copy --primary -- 'choisi à la souris'");
    std::optional<std::string> selected;
    EXPECT_TRUE(eventually([&] {
      return (selected = on_worker([&] { return clipboard->read_selected_text(); })) == "choisi à la souris";
    })) << "primary selection: "
        << selected.value_or("(nothing)");
    EXPECT_EQ(clipboard->read_text(), "Réunion à 10 h ✓") << "the clipboard is another thing";

    // wl-copy serves the text until another client takes the clipboard over (our next write).
    run("wl-copy -- 'venu d’ailleurs'");
    std::optional<std::string> read;
    EXPECT_TRUE(eventually([&] {
      return (read = on_worker([&] { return clipboard->read_text(); })) == "venu d’ailleurs";
    })) << "read from a worker: "
        << read.value_or("(nothing)");

    run("wl-copy --clear");
    EXPECT_TRUE(eventually([&] { return !clipboard->read_text(); })) << "an empty clipboard reads as nothing";
    target.reset();
    sway("workspace 1");
  }
}

// A transient text is offered with the clipboard managers' hint beside its text types, and an
// ordinary one without it; a manager asking for the hint reads no text.
TEST_F(WaylandTest, TransientTextsCarryTheClipboardManagersHint) {
  for (const bool transient : {false, true}) {
    SCOPED_TRACE(transient ? "transient" : "kept");
    const std::string text = transient ? std::string(kClipboardMarker) : "Réunion à 10 h ✓";
    ASSERT_TRUE(transient ? clipboard->write_transient_text(text) : clipboard->write_text(text));
    const auto reads = clipboard->reads_served();
    const std::string types = on_worker([] { return run("wl-paste --list-types"); });
    const std::string hint =
        on_worker([] { return run("wl-paste --no-newline --type " + std::string(kTransientHint) + " 2>/dev/null"); });
    EXPECT_EQ(on_worker([] { return run("wl-paste --no-newline"); }), text);
    EXPECT_TRUE(types.contains("text/plain;charset=utf-8\n")) << types;
    EXPECT_EQ(("\n" + types).contains("\n" + std::string(kTransientHint) + "\n"), transient) << types;
    EXPECT_EQ(hint, transient ? std::string(kTransientHintValue) : "") << types;
    EXPECT_EQ(clipboard->reads_served(), *reads + 1) << "the text read once, the hint never counted as a paste";
  }
}

TEST_F(WaylandTest, TheVirtualKeyboardIsTrustedWhileTheCompositorOffersIt) {
  EXPECT_TRUE(keyboard->accessibility_trusted(false));
  EXPECT_TRUE(keyboard->accessibility_trusted(true)) << "nothing to ask the user";
  EXPECT_FALSE(WaylandVirtualKeyboard::on(nullptr)) << "no compositor, no keyboard";
}

TEST_F(WaylandTest, PastesIntoANativeWaylandWindow) {
  auto target = start_target();
  ASSERT_TRUE(delivery->write_clipboard("Bonjour à tous"));
  EXPECT_TRUE(on_worker([&] { return delivery->paste_clipboard(); }));
  EXPECT_TRUE(eventually([&] { return read_file(typed_file()) == "Bonjour à tous"; }))
      << "typed: " << read_file(typed_file());
}

TEST_F(WaylandTest, CapturesTheSelectionOfANativeWaylandWindow) {
  auto target = start_target("wayland", "un deux trois");
  ASSERT_TRUE(clipboard->write_text("presse-papiers d’avant"));
  EXPECT_EQ(on_worker([&] { return delivery->capture_selection(); }), "deux");
  EXPECT_EQ(clipboard->read_text(), "presse-papiers d’avant") << "the user's clipboard comes back";
  EXPECT_EQ(on_worker([] { return run("wl-paste --no-newline"); }), "presse-papiers d’avant");
}

// The application in front: a Wayland window by its app_id, an X window by its class; nothing
// when no window has the focus, when it is one of Kivo's own windows, or away from sway.
TEST_F(WaylandTest, NameOfTheApplicationInFront) {
  {
    auto target = start_target("wayland");
    EXPECT_EQ(desktop.front_application(), (FrontApplication{"kivo-text-target", false}));
  }
  {
    auto target = start_target("x11");
    EXPECT_EQ(desktop.front_application(), (FrontApplication{"Kivo-text-target", false}));
  }
  ASSERT_TRUE(sway("workspace 2"));
  EXPECT_EQ(desktop.front_application(), std::nullopt) << "an empty workspace";

  GtkWidget* own = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(own), "Kivo");
  gtk_widget_show(own);
  gtk_window_present(GTK_WINDOW(own));
  EXPECT_TRUE(eventually([] { return sway_focus() != "workspace"; })) << "Kivo's window never got the focus";
  EXPECT_EQ(desktop.front_application(), std::nullopt) << "focus: " << sway_focus();
  gtk_widget_destroy(own);

  EXPECT_EQ(WaylandDesktop("", std::make_unique<X11Desktop>()).front_application(), std::nullopt)
      << "another compositor";
  EXPECT_EQ(WaylandDesktop("/nonexistent/sway.sock", std::make_unique<X11Desktop>()).front_application(), std::nullopt);
  const auto monitor = desktop.primary_monitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->width, 1280);
}

}  // namespace
}  // namespace kivo::linux_desktop
