#include "solo/solo.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::solo {
namespace {

using E = TriggerEvent;

KeyEvent flags(uint16_t code, uint64_t held) { return {EventType::flags_changed, code, held}; }
KeyEvent key_down(uint16_t code, uint64_t held = 0) { return {EventType::key_down, code, held}; }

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
  ASSERT_TRUE(solo.set_callback([&](E e) { raised.push_back(e); }));
  solo.set_solo_key(c.armed);
  for (const auto& e : c.events) solo.on_modifier_event(e);
  EXPECT_EQ(raised, c.expected);
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(
    Cases, SoloTable,
    ::testing::Values(
        Case{"press and release", "Solo:MetaRight", {flags(54, kCommandMask), flags(54, 0)}, {E::press, E::release}},
        Case{"a letter cancels, the release then says nothing", "Solo:MetaRight",
             {flags(54, kCommandMask), key_down(8, kCommandMask), flags(54, 0)}, {E::press, E::cancel}},
        Case{"left Shift cancels", "Solo:MetaRight",
             {flags(54, kCommandMask), flags(kShiftLeft, kCommandMask | kShiftMask)}, {E::press, E::cancel}},
        Case{"right Shift is a trigger key, not the armed one", "Solo:MetaRight",
             {flags(54, kCommandMask), flags(60, kCommandMask | kShiftMask), flags(60, kCommandMask)}, {E::press}},
        Case{"left Command held first", "Solo:MetaRight",
             {flags(kCommandLeft, kCommandMask), flags(54, kCommandMask), flags(54, kCommandMask),
              flags(kCommandLeft, 0)},
             {E::press, E::cancel}},
        Case{"Fn alone", "Solo:Fn", {flags(63, kFunctionMask), flags(63, 0)}, {E::press, E::release}},
        Case{"an arrow while Fn is held", "Solo:Fn", {flags(63, kFunctionMask), key_down(123, kFunctionMask)},
             {E::press, E::cancel}},
        Case{"right Control", "Solo:ControlRight", {flags(62, kControlMask), flags(62, 0)}, {E::press, E::release}},
        Case{"disarmed", std::nullopt, {flags(54, kCommandMask), flags(54, 0), key_down(8)}, {}},
        Case{"a combination is in use", "Alt+Space", {flags(61, kOptionMask), flags(61, 0)}, {}},
        Case{"empty key name never fires", "Solo:", {flags(54, kCommandMask), flags(54, 0)}, {}},
        Case{"unknown key name never fires", "Solo:CapsLock", {flags(57, 0), flags(54, kCommandMask)}, {}},
        Case{"lower-case prefix is not the solo form", "solo:MetaRight", {flags(54, kCommandMask)}, {}},
        Case{"a release while up says nothing", "Solo:AltRight", {flags(61, 0), flags(61, kOptionMask)},
             {E::press}},
        Case{"key down while up says nothing", "Solo:AltRight", {key_down(8), flags(kShiftLeft, kShiftMask)}, {}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Solo, RearmingForgetsAHoldWithoutAnEvent) {
  SoloTrigger solo;
  std::vector<E> raised;
  solo.set_callback([&](E e) { raised.push_back(e); });
  solo.set_solo_key("Solo:MetaRight");
  solo.on_modifier_event(flags(54, kCommandMask));
  solo.set_solo_key("Solo:AltRight");
  solo.on_modifier_event(flags(54, 0));
  solo.on_modifier_event(key_down(8));
  EXPECT_EQ(raised, std::vector<E>{E::press});
}

TEST(Solo, TheCallbackIsSetOnce) {
  SoloTrigger solo;
  int first = 0, second = 0;
  EXPECT_TRUE(solo.set_callback([&](E) { ++first; }));
  EXPECT_FALSE(solo.set_callback([&](E) { ++second; }));
  solo.set_solo_key("Solo:ShiftRight");
  solo.on_modifier_event(flags(60, kShiftMask));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace kivo::solo
