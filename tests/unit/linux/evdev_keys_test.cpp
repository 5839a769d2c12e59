// The keyboards' evdev events as the lone-key trigger hears them, and whether this user may read
// them. The sequences are written the way a USB keyboard reports them (scan code, key, report);
// there is no input device on the build machines, so nothing here reads a real one.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/evdev/evdev_key_monitor.h"
#include "platform/linux/evdev/evdev_keys.h"
#include "solo/solo.h"

namespace kivo::linux_desktop {
namespace {

using enum ModifierKey;
using kivo::TriggerEvent;

// One thing that happens to the reader: an event of a device, or a device unplugged.
struct Step {
  int device;
  EventOrigin origin;
  InputEvent event;
  // When set, the event is ignored and the device is taken out of the tracker instead.
  bool unplugged = false;
};
using Steps = std::vector<Step>;

// Closes each group of events, as the kernel does. It should produce no key event of its own.
constexpr InputEvent kReport{EV_SYN, SYN_REPORT, 0};

// The closing report carries the same origin as the events before it, so one group is either all
// live or all restated.
Steps frame(int device, std::vector<InputEvent> events, EventOrigin origin = EventOrigin::live) {
  Steps steps;
  for (const InputEvent& e : events) steps.push_back({device, origin, e});
  steps.push_back({device, origin, kReport});
  return steps;
}
// A key going down, auto-repeated, going up: what the kernel sends, scan code first.
Steps down(uint16_t code, int device = 0) {
  // The value of an EV_KEY event is 1 for a press, 0 for a release and 2 for an auto-repeat. The
  // scan code before it has to be passed over without becoming a key event.
  return frame(device, {{EV_MSC, MSC_SCAN, 0x700e0 + code}, {EV_KEY, code, 1}});
}
Steps repeat(uint16_t code, int device = 0) { return frame(device, {{EV_KEY, code, 2}}); }
Steps up(uint16_t code, int device = 0) {
  return frame(device, {{EV_MSC, MSC_SCAN, 0x700e0 + code}, {EV_KEY, code, 0}});
}
// Lost events, then the device's keys that changed meanwhile as libevdev restates them.
Steps dropped(int device, std::vector<InputEvent> restated) {
  // Only the loss notice is live. What follows is marked restated, since it tells the state the
  // keys are in now and not something the user has just done.
  Steps steps{{device, EventOrigin::live, {EV_SYN, SYN_DROPPED, 0}}};
  for (const InputEvent& e : restated) steps.push_back({device, EventOrigin::restated, e});
  steps.push_back({device, EventOrigin::restated, kReport});
  return steps;
}
// The event stays empty because the replay loop looks at the flag first.
Steps unplug(int device) { return {{device, EventOrigin::live, {}, true}}; }

// Keeps the parts in the order given. That order is the whole timeline, as steps carry no time.
Steps join(std::initializer_list<Steps> parts) {
  Steps all;
  for (const Steps& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Case {
  const char* name;
  Steps steps;
  // What the tracker is expected to report, in order; each ModifierChanged names the key that
  // changed and then all the modifiers held after the change.
  std::vector<KeyEvent> key_events;
  // What the lone-key trigger armed with right Control makes of them.
  std::vector<TriggerEvent> triggers;
};

// Each row runs through both stages: the steps feed the tracker, and its key events feed the
// trigger. Both outputs are checked, so wrong key events point at the tracker, while wrong
// triggers after right key events point at the trigger.
TEST(EvdevKeyTracker, RecordedSequences) {
  // The same value stands for two causes: an ordinary key going down, and events lost by a device.
  // After a loss nobody can tell whether another key was pressed, and reporting a key-down makes
  // the trigger cancel the hold.
  const KeyEvent key_down = OrdinaryKeyDown{};
  // A key is held as long as one device holds it. With right Control down on devices 0 and 1, the
  // second press and the first release report nothing; only the release on 1 reports the change to
  // {}. A press restated after a loss is taken in silently: the trigger hears the key-down for the
  // loss, then a change to {} on release, and starts nothing. Without that, a key pressed at an
  // unknown moment could begin a dictation.
  const Case cases[] = {
      {"right Control alone, held long enough to repeat",
       join({down(KEY_RIGHTCTRL), repeat(KEY_RIGHTCTRL), repeat(KEY_RIGHTCTRL), up(KEY_RIGHTCTRL)}),
       {ModifierChanged{right_control, {right_control}}, ModifierChanged{right_control, {}}},
       {TriggerEvent::press, TriggerEvent::release}},
      {"the left twin alone is another key",
       join({down(KEY_LEFTCTRL), up(KEY_LEFTCTRL)}),
       {ModifierChanged{left_control, {left_control}}, ModifierChanged{left_control, {}}},
       {}},
      {"the left twin during the hold",
       join({down(KEY_RIGHTCTRL), down(KEY_LEFTCTRL), up(KEY_LEFTCTRL), up(KEY_RIGHTCTRL)}),
       {ModifierChanged{right_control, {right_control}}, ModifierChanged{left_control, {right_control, left_control}},
        ModifierChanged{left_control, {right_control}}, ModifierChanged{right_control, {}}},
       {TriggerEvent::press, TriggerEvent::cancel}},
      {"a letter during the hold, repeated: one key-down",
       join({down(KEY_RIGHTCTRL), down(KEY_C), repeat(KEY_C), repeat(KEY_C), up(KEY_C), up(KEY_RIGHTCTRL)}),
       {ModifierChanged{right_control, {right_control}}, key_down, ModifierChanged{right_control, {}}},
       {TriggerEvent::press, TriggerEvent::cancel}},
      {"a letter's auto-repeat before the press is no new key",
       join({down(KEY_A), repeat(KEY_A), down(KEY_RIGHTCTRL), repeat(KEY_A), up(KEY_RIGHTCTRL), up(KEY_A)}),
       {key_down, ModifierChanged{right_control, {right_control}}, ModifierChanged{right_control, {}}},
       {TriggerEvent::press, TriggerEvent::release}},
      {"every modifier by side",
       join({down(KEY_LEFTSHIFT), down(KEY_RIGHTSHIFT), down(KEY_LEFTALT), down(KEY_RIGHTALT), down(KEY_LEFTMETA),
             down(KEY_RIGHTMETA), down(KEY_CAPSLOCK), up(KEY_CAPSLOCK), up(KEY_LEFTSHIFT), up(KEY_RIGHTSHIFT),
             up(KEY_LEFTALT), up(KEY_RIGHTALT), up(KEY_LEFTMETA), up(KEY_RIGHTMETA)}),
       {ModifierChanged{left_shift, {left_shift}}, ModifierChanged{right_shift, {left_shift, right_shift}},
        ModifierChanged{left_alt, {left_shift, right_shift, left_alt}},
        ModifierChanged{right_alt, {left_shift, right_shift, left_alt, right_alt}},
        ModifierChanged{left_meta, {left_shift, right_shift, left_alt, right_alt, left_meta}},
        ModifierChanged{right_meta, {left_shift, right_shift, left_alt, right_alt, left_meta, right_meta}},
        ModifierChanged{caps_lock, {left_shift, right_shift, left_alt, right_alt, left_meta, right_meta, caps_lock}},
        ModifierChanged{caps_lock, {left_shift, right_shift, left_alt, right_alt, left_meta, right_meta}},
        ModifierChanged{left_shift, {right_shift, left_alt, right_alt, left_meta, right_meta}},
        ModifierChanged{right_shift, {left_alt, right_alt, left_meta, right_meta}},
        ModifierChanged{left_alt, {right_alt, left_meta, right_meta}},
        ModifierChanged{right_alt, {left_meta, right_meta}}, ModifierChanged{left_meta, {right_meta}},
        ModifierChanged{right_meta, {}}},
       {}},
      {"a mouse button of a keyboard with a touchpad is no key",
       join({down(KEY_RIGHTCTRL), frame(0, {{EV_KEY, BTN_LEFT, 1}}), frame(0, {{EV_KEY, BTN_LEFT, 0}}),
             frame(0, {{EV_REL, REL_X, 4}}), up(KEY_RIGHTCTRL)}),
       {ModifierChanged{right_control, {right_control}}, ModifierChanged{right_control, {}}},
       {TriggerEvent::press, TriggerEvent::release}},
      {"two keyboards hold one key: it is up when both let go",
       join({down(KEY_RIGHTCTRL, 0), down(KEY_RIGHTCTRL, 1), up(KEY_RIGHTCTRL, 0), up(KEY_RIGHTCTRL, 1)}),
       {ModifierChanged{right_control, {right_control}}, ModifierChanged{right_control, {}}},
       {TriggerEvent::press, TriggerEvent::release}},
      {"a letter on the other keyboard during the hold",
       join({down(KEY_RIGHTCTRL, 0), down(KEY_V, 1), up(KEY_V, 1), up(KEY_RIGHTCTRL, 0)}),
       {ModifierChanged{right_control, {right_control}}, key_down, ModifierChanged{right_control, {}}},
       {TriggerEvent::press, TriggerEvent::cancel}},
      {"Shift let go on the other keyboard during the hold",
       join({down(KEY_LEFTSHIFT, 1), down(KEY_RIGHTCTRL, 0), up(KEY_LEFTSHIFT, 1), up(KEY_RIGHTCTRL, 0)}),
       {ModifierChanged{left_shift, {left_shift}}, ModifierChanged{right_control, {left_shift, right_control}},
        ModifierChanged{left_shift, {right_control}}, ModifierChanged{right_control, {}}},
       {TriggerEvent::press, TriggerEvent::cancel}},
      {"events lost during the hold: cancelled, the release restated",
       join({down(KEY_RIGHTCTRL), dropped(0, {{EV_KEY, KEY_C, 1}, {EV_KEY, KEY_RIGHTCTRL, 0}})}),
       {ModifierChanged{right_control, {right_control}}, key_down, ModifierChanged{right_control, {}}},
       {TriggerEvent::press, TriggerEvent::cancel}},
      {"a press restated after lost events is taken in silently, its release starts nothing",
       join({dropped(0, {{EV_KEY, KEY_RIGHTCTRL, 1}}), repeat(KEY_RIGHTCTRL), up(KEY_RIGHTCTRL)}),
       {key_down, ModifierChanged{right_control, {}}},
       {}},
      {"lost events on the other keyboard end the hold too",
       join({down(KEY_RIGHTCTRL, 0), dropped(1, {}), up(KEY_RIGHTCTRL, 0)}),
       {ModifierChanged{right_control, {right_control}}, key_down, ModifierChanged{right_control, {}}},
       {TriggerEvent::press, TriggerEvent::cancel}},
      {"a keyboard unplugged during the hold lets go of its keys",
       join({down(KEY_LEFTSHIFT, 1), down(KEY_RIGHTCTRL, 2), down(KEY_RIGHTALT, 2), unplug(2), up(KEY_LEFTSHIFT, 1)}),
       {ModifierChanged{left_shift, {left_shift}}, ModifierChanged{right_control, {left_shift, right_control}},
        ModifierChanged{right_alt, {left_shift, right_control, right_alt}},
        ModifierChanged{right_control, {left_shift, right_alt}}, ModifierChanged{right_alt, {left_shift}},
        ModifierChanged{left_shift, {}}},
       {TriggerEvent::press, TriggerEvent::release}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tracker and trigger both remember held keys, so each row gets new ones; a key left down by
    // one row would change the events of the next.
    EvdevKeyTracker tracker;
    solo::SoloTrigger trigger;
    std::vector<TriggerEvent> triggers;
    // The callback is set before any key is fed, so that no trigger is missed. The assertion stops
    // the test if it is refused, as the lists compared below would then mean nothing.
    ASSERT_TRUE(trigger.set_callback([&](TriggerEvent e) { triggers.push_back(e); }));
    trigger.set_solo_key("Solo:ControlRight");
    std::vector<KeyEvent> events;
    // Records the event before passing it on, so key_events shows exactly what the trigger was
    // given, in the same order.
    const auto hear = [&](const KeyEvent& e) {
      events.push_back(e);
      trigger.on_key_event(e);
    };
    for (const Step& s : c.steps) {
      // Unplugging can let go of several keys at once, so remove gives a list: with right Control
      // and right Alt held on device 2 it yields two changes, Control first, while left Shift
      // stays because device 1 holds it. A single event yields at most one change, and none for a
      // scan code, a repeat or a report.
      if (s.unplugged) {
        for (const KeyEvent& e : tracker.remove(s.device)) hear(e);
      } else if (auto e = tracker.feed(s.device, s.event, s.origin)) {
        hear(*e);
      }
    }
    EXPECT_EQ(events, c.key_events);
    EXPECT_EQ(triggers, c.triggers);
    // Every sequence ends with its modifiers up, so anything still held here is a key whose
    // release was lost, which would spoil each later event.
    EXPECT_EQ(tracker.held(), ModifierKeys{}) << "every key let go";
  }
}

// Left and right are separate keys here, since the trigger listens to one side only. Compose and
// the extra key of ISO keyboards look close to modifiers but count as ordinary keys, and a mouse
// button is not a modifier either.
TEST(EvdevKeys, ModifierKeysByCode) {
  const std::pair<uint16_t, std::optional<ModifierKey>> cases[] = {
      {KEY_LEFTCTRL, left_control}, {KEY_RIGHTCTRL, right_control},
      {KEY_LEFTSHIFT, left_shift},  {KEY_RIGHTSHIFT, right_shift},
      {KEY_LEFTALT, left_alt},      {KEY_RIGHTALT, right_alt},
      {KEY_LEFTMETA, left_meta},    {KEY_RIGHTMETA, right_meta},
      {KEY_CAPSLOCK, caps_lock},    {KEY_FN, fn},
      {KEY_A, std::nullopt},        {KEY_SPACE, std::nullopt},
      {KEY_COMPOSE, std::nullopt},  {KEY_102ND, std::nullopt},
      {BTN_LEFT, std::nullopt},
  };
  for (const auto& [code, key] : cases) EXPECT_EQ(evdev_modifier_key(code), key) << code;
}

TEST(EvdevKeys, WhichDevicesAreKeyboards) {
  std::vector<uint16_t> full;
  // Takes every code from Escape up to the microphone mute key, a range that lies below the mouse
  // buttons.
  for (uint16_t code = KEY_ESC; code <= KEY_MICMUTE; ++code) full.push_back(code);
  // The two small entries mark how little is enough: a handful of letters without any modifier, or
  // a single modifier without any letter, as that key can serve alone as the shortcut.
  const std::pair<const char*, std::vector<uint16_t>> keyboards[] = {
      {"a full keyboard", full},
      {"letters without modifiers", {KEY_Q, KEY_W, KEY_A, KEY_S, KEY_Z, KEY_X}},
      {"a pedal that is a Control key", {KEY_LEFTCTRL}},
  };
  // These have real key codes too, so having keys is not enough: one letter, a keypad or media
  // keys must not make a device a keyboard.
  const std::pair<const char*, std::vector<uint16_t>> others[] = {
      {"a power button", {KEY_POWER}},
      {"a media remote", {KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_MUTE, KEY_PLAYPAUSE}},
      {"a mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}},
      {"a numeric keypad", {KEY_KP0, KEY_KP1, KEY_KPENTER, KEY_NUMLOCK}},
      {"a lone letter", {KEY_A}},
      {"nothing at all", {}},
  };
  // Turns a list of codes into the question looks_like_keyboard asks of a device: does it have
  // this code? The inner function refers to the list without copying it, so it must not outlive
  // it; here it is used within the same expression.
  const auto has = [](const std::vector<uint16_t>& codes) {
    return [&codes](uint16_t code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
  };
  for (const auto& [name, codes] : keyboards) EXPECT_TRUE(looks_like_keyboard(has(codes))) << name;
  for (const auto& [name, codes] : others) EXPECT_FALSE(looks_like_keyboard(has(codes))) << name;
}

// The sentences are written out here in full, no-break spaces included, so that a change to what
// the user reads has to be made on purpose.
const std::string kJoinTheGroup =
    "Pour utiliser une touche seule, ton compte doit faire partie du groupe «\u00a0input\u00a0» (puis ouvre une "
    "nouvelle "
    "session).";
const std::string kUnreadable =
    "Les claviers de /dev/input ne sont pas lisibles : une touche seule ne peut pas servir de raccourci.";
const std::string kNoKeyboard =
    "Aucun clavier n’a été trouvé dans /dev/input : une touche seule ne peut pas servir de raccourci.";

TEST(LoneKeyAvailability, FromWhatTheDeviceFolderHolds) {
  // The first flag says the device can be read, the second that it is a keyboard. For a locked
  // device the second is false because an unread device cannot be known to be one.
  constexpr InputDeviceFacts keyboard{true, true}, other{true, false}, locked{false, false};
  // One readable keyboard is enough and gives an empty reason. Failing that, a locked device might
  // be the keyboard: the advice is then to join the group, or, for someone who already has the
  // rights, that the keyboards cannot be read. With nothing locked, no keyboard was found. So
  // {other, locked} without rights gives the group advice, while {other, other} does not.
  const struct {
    const char* name;
    std::vector<InputDeviceFacts> devices;
    // True for root as well as for members of the group: in both cases, joining the group would
    // change nothing.
    bool privileged;
    std::string reason;
  } cases[] = {
      {"a readable keyboard", {locked, other, keyboard}, false, ""},
      {"a readable keyboard, as root", {keyboard}, true, ""},
      {"nothing readable, not in the group", {locked, locked}, false, kJoinTheGroup},
      {"only other devices readable, not in the group", {other, locked}, false, kJoinTheGroup},
      {"nothing readable despite the group", {locked}, true, kUnreadable},
      {"an empty folder", {}, false, kNoKeyboard},
      {"an empty folder, as root", {}, true, kNoKeyboard},
      {"only other devices", {other, other}, true, kNoKeyboard},
  };
  for (const auto& c : cases) EXPECT_EQ(lone_key_unavailable_reason(c.devices, c.privileged), c.reason) << c.name;
}

// The real monitor on folders of our own: whatever is not an input device there is no keyboard.
// (These tests run as root, who may read everything: the other sentences are checked above.)
TEST(EvdevKeyMonitor, UnavailableWithoutAKeyboard) {
  // The process id keeps test programs running at the same time out of each other's folder. Ids
  // are used again, though, so whatever an earlier run left there is removed first.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("kivo-evdev-" + std::to_string(getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "empty");
  std::filesystem::create_directories(base / "files" / "by-id");
  // A folder and, below, a plain file carry the names of event devices, so the monitor cannot go
  // by the name alone: it has to find out that neither is a keyboard.
  std::filesystem::create_directories(base / "files" / "event3");
  std::ofstream(base / "files" / "event0") << "not a device";
  std::ofstream(base / "files" / "mouse0") << "";
  // "missing" is never created, so a folder that is not there has to give the same answer as an
  // empty one, without an exception.
  for (const char* folder : {"missing", "empty", "files"}) {
    SCOPED_TRACE(folder);
    // The reason can be asked for without starting, so this monitor is never started. A second one
    // is used below, so that the answer after a failed start does not rest on this earlier
    // question.
    EvdevKeyMonitor before_start(base / folder);
    EXPECT_EQ(before_start.unavailable_reason(), kNoKeyboard);

    EvdevKeyMonitor monitor(base / folder);
    int heard = 0;
    // A start that finds no keyboard returns false and must not call the listener, which the count
    // checks.
    EXPECT_FALSE(monitor.start([&](const KeyEvent&) { ++heard; }));
    EXPECT_EQ(monitor.unavailable_reason(), kNoKeyboard);
    EXPECT_EQ(heard, 0);
  }
  // Reached even when a check above has failed, since EXPECT lets the test go on; an ASSERT in the
  // loop would leave the folder behind.
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace kivo::linux_desktop
