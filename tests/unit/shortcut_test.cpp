// The trigger binding between the desktop's keys and the dictation controller: what reaches the
// controller's sink when the shortcut is armed again while a trigger is held.
#include "lib/shortcut.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace kivo {
namespace solo {
static void PrintTo(TriggerEvent e, std::ostream* os) {
  *os << (e == TriggerEvent::press ? "press" : e == TriggerEvent::release ? "release" : "cancel");
}
}  // namespace solo

namespace {

using E = solo::TriggerEvent;

class ShortcutBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binding.connect([this](E e) { sunk.push_back(e); });
  }
  void apply(const std::string& shortcut) {
    bool answered = false;
    binding.apply(shortcut, [&](std::expected<void, Failure> armed) {
      EXPECT_TRUE(armed) << shortcut;
      answered = true;
    });
    EXPECT_TRUE(answered) << shortcut;
  }
  // The right Control key going down or up; its event waits in the main thread's queue.
  void right_control(bool down) {
    key_monitor.sink(
        ModifierChanged{ModifierKey::right_control, down ? ModifierKeys{ModifierKey::right_control} : ModifierKeys{}});
  }

  testing::FakeShell shell;
  testing::FakeHotkeys hotkeys;
  testing::FakeKeyMonitor key_monitor;
  ShortcutBinding binding{hotkeys, key_monitor, shell};
  std::vector<E> sunk;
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
        case Step::press: hotkeys.handler(true); break;
        case Step::release: hotkeys.handler(false); break;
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

}  // namespace
}  // namespace kivo
