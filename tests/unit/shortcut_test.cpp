// The trigger binding between the desktop's keys and the dictation controller: what reaches the
// controller's sink when the shortcut is armed again while a trigger is held, and when.
#include "lib/shortcut.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/fakes.h"

namespace kivo {
static void PrintTo(TriggerEvent e, std::ostream* os) {
  *os << (e == TriggerEvent::press     ? "press"
          : e == TriggerEvent::release ? "release"
          : e == TriggerEvent::cancel  ? "cancel"
                                       : "toggle");
}

namespace {

using E = TriggerEvent;

class ShortcutBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binding.connect([this](E e) {
      sunk.push_back(e);
      if (on_sunk) on_sunk(e);
    });
  }
  void apply(const std::string& shortcut) {
    bool answered = false;
    binding.apply(shortcut, [&](std::expected<void, Failure> armed) {
      EXPECT_TRUE(armed) << shortcut;
      answered = true;
    });
    EXPECT_TRUE(answered) << shortcut;
  }
  static KeyEvent right_control_moved(bool down) {
    return ModifierChanged{ModifierKey::right_control,
                           down ? ModifierKeys{ModifierKey::right_control} : ModifierKeys{}};
  }
  // The right Control key going down or up; its event waits in the main thread's queue.
  void right_control(bool down) { key_monitor.hear(right_control_moved(down)); }

  testing::FakeShell shell;
  testing::FakeHotkeys hotkeys;
  testing::FakeKeyMonitor key_monitor{shell};
  ShortcutBinding binding{hotkeys, key_monitor};
  std::vector<E> sunk;
  std::function<void(E)> on_sunk;  // what the controller does with an event, besides noting it
};

TEST_F(ShortcutBindingTest, AHoldIsCancelledByReArmingAndItsReleaseEndsNothing) {
  struct Step {
    enum { apply, press, release, solo_down, solo_up, main_loop } what;
    std::string shortcut = {};
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<E> expected;
  };
  const Case cases[] = {
      {"a combination let go before re-arming",
       {{Step::apply, "Alt+Space"}, {Step::press}, {Step::release}, {Step::apply, "Control+Shift+KeyD"}},
       {E::press, E::release}},
      {"a combination held across re-arming",
       {{Step::apply, "Alt+Space"}, {Step::press}, {Step::apply, "Control+Shift+KeyD"}, {Step::release}},
       {E::press, E::cancel}},
      {"a combination held across a re-arming to a lone key",
       {{Step::apply, "Alt+Space"}, {Step::press}, {Step::apply, "Solo:ControlRight"}, {Step::release}},
       {E::press, E::cancel}},
      {"a lone key held across re-arming",
       {{Step::apply, "Solo:ControlRight"},
        {Step::solo_down},
        {Step::main_loop},
        {Step::apply, "Alt+Space"},
        {Step::solo_up},
        {Step::main_loop}},
       {E::press, E::cancel}},
      {"a lone key's press still queued at the re-arming",
       {{Step::apply, "Solo:ControlRight"}, {Step::solo_down}, {Step::apply, "Alt+Space"}, {Step::main_loop}},
       {}},
      {"a lone key's release still queued at the re-arming",
       {{Step::apply, "Solo:ControlRight"},
        {Step::solo_down},
        {Step::main_loop},
        {Step::solo_up},
        {Step::apply, "Alt+Space"},
        {Step::main_loop}},
       {E::press, E::cancel}},
      {"a release never pressed", {{Step::apply, "Alt+Space"}, {Step::release}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sunk.clear();
    for (const Step& step : c.steps) {
      switch (step.what) {
        case Step::apply: apply(step.shortcut); break;
        case Step::press: hotkeys.handler(E::press); break;
        case Step::release: hotkeys.handler(E::release); break;
        case Step::solo_down: right_control(true); break;
        case Step::solo_up: right_control(false); break;
        case Step::main_loop: shell.drain(); break;
      }
    }
    EXPECT_EQ(sunk, c.expected);
    apply("Alt+Space");  // nothing held into the next case
    shell.drain();
  }
}

// The key monitor hands each event to the main thread; there the lone-key trigger decides and
// the controller acts in the same turn, even when what it does re-arms the trigger (a settings
// window saving a new shortcut, a cancel raised from inside the press).
TEST_F(ShortcutBindingTest, ALoneKeyEventIsActedOnInTheTurnThatDeliversIt) {
  struct Case {
    const char* what;
    std::optional<std::string> rearm_on_press;  // the shortcut the controller applies on the press
    std::vector<bool> moves;                    // the right Control key down (true) or up
    std::vector<E> expected;
  };
  const Case cases[] = {
      {"press and release", std::nullopt, {true, false}, {E::press, E::release}},
      {"re-armed to a combination on the press", "Alt+Space", {true, false}, {E::press, E::cancel}},
      {"re-armed to the same lone key on the press",
       "Solo:ControlRight",
       {true, false, true},
       {E::press, E::cancel, E::press}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apply("Solo:ControlRight");
    sunk.clear();
    bool rearmed = false;
    on_sunk = [&](E e) {
      if (e != E::press || !c.rearm_on_press || std::exchange(rearmed, true)) return;
      apply(*c.rearm_on_press);
    };
    std::size_t heard = 0;
    for (bool down : c.moves) {
      key_monitor.sink(right_control_moved(down));
      ++heard;
      EXPECT_EQ(shell.pending(), 0u) << "no second trip through the main thread's queue";
      EXPECT_FALSE(sunk.empty()) << "acted on after " << heard << " key moves";
    }
    EXPECT_EQ(sunk, c.expected);
    on_sunk = nullptr;
    apply("Alt+Space");  // nothing held into the next case
  }
}

}  // namespace
}  // namespace kivo
