/*
 * Feeds hand-made key events to a SoloTrigger and compares what its callback raises with a
 * written-out list. The tests work in the same order: set the callback, arm a key by its settings
 * name, send key events, then compare. Most sequences are rows of one parameterized table; the
 * plain tests after it cover pairs of keys, arming another key during a hold and setting a second
 * callback. Lists are compared whole, so a surplus or misplaced event fails just like a missing
 * one.
 */
#include "solo/solo.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::solo {
namespace {

using E = TriggerEvent;
using enum ModifierKey;

// `held` is the set of modifiers down after the change, so a `key` found in it was pressed and one
// absent from it was released: changed(fn, {fn}) then changed(fn, {}) is one tap of Fn.
KeyEvent changed(ModifierKey key, ModifierKeys held) { return ModifierChanged{key, held}; }
KeyEvent key_down() { return OrdinaryKeyDown{}; }

// `armed` goes to set_solo_key as it is, with nullopt for no key at all. `expected` is everything
// raised by the end of the row, so an empty list demands silence.
struct Case {
  const char* what;
  std::optional<std::string> armed;
  std::vector<KeyEvent> events;
  std::vector<E> expected;
};

class SoloTable : public ::testing::TestWithParam<Case> {};

TEST_P(SoloTable, RaisesTheRightEvents) {
  const Case& c = GetParam();
  SoloTrigger solo;
  std::vector<E> raised;
  // Fatal on failure, because without a callback `raised` stays empty and the rows that expect
  // silence would pass for the wrong reason.
  ASSERT_TRUE(solo.set_callback([&](E e) { raised.push_back(e); }));
  solo.set_solo_key(c.armed);
  for (const auto& e : c.events) solo.on_key_event(e);
  EXPECT_EQ(raised, c.expected);
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failing row is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// A cancel ends the hold for good: press, letter, release gives press and cancel, with no release
// after it. The tests are named by row index because gtest names take only letters, digits and
// underscores, while `what` holds spaces; a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoloTable,
    ::testing::Values(
        Case{"press and release",
             "Solo:MetaRight",
             {changed(right_meta, {right_meta}), changed(right_meta, {})},
             {E::press, E::release}},
        Case{"a letter cancels, the release then says nothing",
             "Solo:MetaRight",
             {changed(right_meta, {right_meta}), key_down(), changed(right_meta, {})},
             {E::press, E::cancel}},
        Case{"left Shift cancels",
             "Solo:MetaRight",
             {changed(right_meta, {right_meta}), changed(left_shift, {right_meta, left_shift})},
             {E::press, E::cancel}},
        Case{"right Shift is a trigger key, not the armed one",
             "Solo:MetaRight",
             {changed(right_meta, {right_meta}), changed(right_shift, {right_meta, right_shift}),
              changed(right_shift, {right_meta})},
             {E::press}},
        Case{"left Meta held first",
             "Solo:MetaRight",
             {changed(left_meta, {left_meta}), changed(right_meta, {left_meta, right_meta}),
              changed(right_meta, {left_meta}), changed(left_meta, {})},
             {E::press, E::cancel}},
        Case{"Fn alone", "Solo:Fn", {changed(fn, {fn}), changed(fn, {})}, {E::press, E::release}},
        Case{"an arrow while Fn is held", "Solo:Fn", {changed(fn, {fn}), key_down()}, {E::press, E::cancel}},
        Case{"right Control",
             "Solo:ControlRight",
             {changed(right_control, {right_control}), changed(right_control, {})},
             {E::press, E::release}},
        Case{"disarmed", std::nullopt, {changed(right_meta, {right_meta}), changed(right_meta, {}), key_down()}, {}},
        Case{"a combination is in use", "Alt+Space", {changed(right_alt, {right_alt}), changed(right_alt, {})}, {}},
        Case{"empty key name never fires", "Solo:", {changed(right_meta, {right_meta}), changed(right_meta, {})}, {}},
        Case{"unknown key name never fires",
             "Solo:CapsLock",
             {changed(caps_lock, {caps_lock}), changed(right_meta, {caps_lock, right_meta})},
             {}},
        Case{"lower-case prefix is not the solo form", "solo:MetaRight", {changed(right_meta, {right_meta})}, {}},
        Case{"a release while up says nothing",
             "Solo:AltRight",
             {changed(right_alt, {}), changed(right_alt, {right_alt})},
             {E::press}},
        Case{"key down while up says nothing", "Solo:AltRight", {key_down(), changed(left_shift, {left_shift})}, {}}),
    [](const auto& info) { return std::to_string(info.index); });

// The names the settings store, each for one physical key: the others of the list are trigger
// keys too, and so neither fire nor cancel.
TEST(Solo, EachLoneKeyNameIsItsKey) {
  // The list serves both as the key armed and as the key pressed: 25 pairs, of which the 5 that
  // match must fire.
  const std::pair<const char*, ModifierKey> names[] = {
      {"Solo:MetaRight", right_meta},
      {"Solo:AltRight", right_alt},
      {"Solo:ControlRight", right_control},
      {"Solo:ShiftRight", right_shift},
      {"Solo:Fn", fn},
  };
  for (const auto& [name, armed] : names) {
    for (const auto& [other_name, pressed] : names) {
      // A new trigger for each pair, since a callback can be set only once and no state may carry
      // over from the pair before.
      SoloTrigger solo;
      std::vector<E> raised;
      solo.set_callback([&](E e) { raised.push_back(e); });
      solo.set_solo_key(name);
      solo.on_key_event(changed(pressed, {pressed}));
      solo.on_key_event(changed(pressed, {}));
      const std::vector<E> expected = pressed == armed ? std::vector<E>{E::press, E::release} : std::vector<E>{};
      EXPECT_EQ(raised, expected) << name << " armed, " << other_name << " pressed";
    }
  }
}

// The other key goes down and up while right Alt stays held, then right Alt is released. These
// four events must give two: nothing follows the cancel.
TEST(Solo, EveryOtherModifierKeyCancelsAHold) {
  for (const ModifierKey other : {left_control, left_shift, left_alt, left_meta, caps_lock}) {
    SoloTrigger solo;
    std::vector<E> raised;
    solo.set_callback([&](E e) { raised.push_back(e); });
    solo.set_solo_key("Solo:AltRight");
    solo.on_key_event(changed(right_alt, {right_alt}));
    solo.on_key_event(changed(other, {right_alt, other}));
    solo.on_key_event(changed(other, {right_alt}));
    solo.on_key_event(changed(right_alt, {}));
    // The parentheses around the vector keep the comma in its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(raised, (std::vector<E>{E::press, E::cancel})) << static_cast<int>(other);
  }
}

// A hold still being tracked would turn the right Meta release into a release event, or the letter
// into a cancel. The list stays at the first press, so arming another key drops the hold silently.
TEST(Solo, RearmingForgetsAHoldWithoutAnEvent) {
  SoloTrigger solo;
  std::vector<E> raised;
  solo.set_callback([&](E e) { raised.push_back(e); });
  solo.set_solo_key("Solo:MetaRight");
  solo.on_key_event(changed(right_meta, {right_meta}));
  solo.set_solo_key("Solo:AltRight");
  solo.on_key_event(changed(right_meta, {}));
  solo.on_key_event(key_down());
  EXPECT_EQ(raised, std::vector<E>{E::press});
}

// The second call returns false and leaves the first callback in place, so one press of right
// Shift counts 1 and 0.
TEST(Solo, TheCallbackIsSetOnce) {
  SoloTrigger solo;
  int first = 0, second = 0;
  EXPECT_TRUE(solo.set_callback([&](E) { ++first; }));
  EXPECT_FALSE(solo.set_callback([&](E) { ++second; }));
  solo.set_solo_key("Solo:ShiftRight");
  solo.on_key_event(changed(right_shift, {right_shift}));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace kivo::solo
