#include "platform/linux/x11/xtest_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

namespace kivo::linux_desktop {

namespace {

// How often a modifier key pressed again for the user is checked for the user's own release.
constexpr guint kReleaseCheckMs = 20;

using Keys = std::set<KeyCode>;

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (type && std::strcmp(type, "wayland") == 0) || std::getenv("WAYLAND_DISPLAY");
}

bool down(const char* bits, KeyCode k) { return (bits[k / 8] & (1 << (k % 8))) != 0; }

// The modifier keys held down now, as the applications see them: those that turn Control+V into
// another shortcut (Shift, Control, Alt, Super, AltGr). Lock keys (Caps Lock, Num Lock) are
// states, not keys held down, and are left alone.
Keys held_modifier_keys(Display* dpy) {
  Keys held;
  char keys[32];
  XQueryKeymap(dpy, keys);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return held;
  for (int mod : {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod4MapIndex, Mod5MapIndex}) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode k = map->modifiermap[mod * map->max_keypermod + i];
      if (k && down(keys, k)) held.insert(k);
    }
  }
  XFreeModifiermap(map);
  return held;
}

// The keys held down on the keyboards the user types on, as opposed to the synthetic keyboards
// (XTest's, which Kivo and the key-injection tools share): each device keeps its own key state.
Keys keys_held_by_hand(Display* dpy) {
  Keys held;
  int n = 0;
  XIDeviceInfo* devices = XIQueryDevice(dpy, XIAllDevices, &n);
  for (int i = 0; devices && i < n; ++i) {
    if (devices[i].use != XISlaveKeyboard || std::string_view(devices[i].name).contains("XTEST")) continue;
    XDevice* device = XOpenDevice(dpy, static_cast<XID>(devices[i].deviceid));
    if (!device) continue;
    if (XDeviceState* state = XQueryDeviceState(dpy, device)) {
      auto* c = reinterpret_cast<char*>(state->data);
      for (int j = 0; j < state->num_classes; ++j) {
        auto* input = reinterpret_cast<XInputClass*>(c);
        if (input->c_class == KeyClass) {
          const auto* keys = reinterpret_cast<XKeyState*>(input);
          for (int k = 8; k < std::min(256, static_cast<int>(keys->num_keys)); ++k)
            if (down(keys->keys, static_cast<KeyCode>(k))) held.insert(static_cast<KeyCode>(k));
        }
        c += input->length;
      }
      XFreeDeviceState(state);
    }
    XCloseDevice(dpy, device);
  }
  if (devices) XIFreeDeviceInfo(devices);
  return held;
}

// A modifier key pressed again through XTest for a user who still holds it on the real
// keyboard: XTest's keyboard now holds it too, so it is let go once the user lets go.
void release_when_the_hand_does(KeyCode key) {
  g_timeout_add(
      kReleaseCheckMs,
      [](gpointer data) -> gboolean {
        const auto k = static_cast<KeyCode>(GPOINTER_TO_UINT(data));
        Display* dpy = x_display();
        if (!dpy) return G_SOURCE_REMOVE;
        gdk_x11_display_error_trap_push(gdk_display_get_default());
        const bool held = keys_held_by_hand(dpy).contains(k);
        gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
        if (held) return G_SOURCE_CONTINUE;
        XTestFakeKeyEvent(dpy, k, False, CurrentTime);
        XFlush(dpy);
        return G_SOURCE_REMOVE;
      },
      GUINT_TO_POINTER(key));
}

// Whether the keyboard's state has a modifier down right now (lock states aside).
bool modifiers_in_effect(Display* dpy) {
  XkbStateRec state{};
  if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return false;
  return (state.base_mods & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask | Mod5Mask)) != 0;
}

bool post(Display* dpy, const std::vector<KeyCode>& chord) {
  // The application must see exactly this combination: the modifiers still held (the dictation
  // shortcut, a hand still on Shift) are let go first and pressed again afterwards, as far as
  // whoever held them still does. A key the user held and let go meanwhile stays up.
  // The keyboard's own state says first whether anything is held at all: a key can be down in
  // the key map without acting as a modifier now, and is then left alone.
  const Keys held = modifiers_in_effect(dpy) ? held_modifier_keys(dpy) : Keys{};
  const Keys by_hand = held.empty() ? Keys{} : keys_held_by_hand(dpy);
  for (KeyCode k : held) XTestFakeKeyEvent(dpy, k, False, CurrentTime);

  // Whatever happens, every key pressed here is released again, the last pressed first.
  bool ok = true;
  std::size_t pressed = 0;
  for (; ok && pressed < chord.size(); ++pressed) ok = XTestFakeKeyEvent(dpy, chord[pressed], True, CurrentTime);
  while (pressed > 0) ok = XTestFakeKeyEvent(dpy, chord[--pressed], False, CurrentTime) && ok;
  XSync(dpy, False);

  const Keys by_hand_now = held.empty() ? Keys{} : keys_held_by_hand(dpy);
  for (KeyCode k : held) {
    if (!by_hand.contains(k)) {
      // Held by a synthetic keyboard (a key-injection tool, a test): its holder lets go itself.
      XTestFakeKeyEvent(dpy, k, True, CurrentTime);
    } else if (by_hand_now.contains(k)) {
      XTestFakeKeyEvent(dpy, k, True, CurrentTime);
      release_when_the_hand_does(k);
    }
  }
  XSync(dpy, False);
  return ok;
}

struct Pending {
  std::vector<KeyCode> chord;
  std::function<void(bool)> done;
  int checks_left = 50;
};

void finish(Pending* p) {
  // Keyboards come and go (one unplugged between two requests about it): such an X error must
  // not end the process, and says nothing about the keystroke.
  Display* dpy = x_display();
  GdkDisplay* display = gdk_display_get_default();
  bool ok = false;
  if (dpy) {
    gdk_x11_display_error_trap_push(display);
    ok = post(dpy, p->chord);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  p->done(ok);
  delete p;
}

KeyCode key_for(Display* dpy, char c) {
  const char name[2] = {c, 0};
  KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(name));
  // A layout without a Latin letter there (Cyrillic, Greek…): applications match shortcuts by
  // the physical key, so use the key at the letter's place on a US keyboard.
  if (key == 0 && c == 'v') key = 55;
  if (key == 0 && c == 'c') key = 54;
  return key;
}

}  // namespace

bool XTestKeyboard::accessibility_trusted(bool) {
  // X11 has no permission to ask for: key presses can be synthesised exactly when the server
  // offers XTest. Under Wayland they would reach only X11 applications, so it counts as no.
  if (wayland_session()) return false;
  Display* dpy = x_display();
  int event, error, major, minor;
  return dpy && XTestQueryExtension(dpy, &event, &error, &major, &minor);
}

void XTestKeyboard::post_shortcut(char c, bool shift, std::function<void(bool)> done) {
  Display* dpy = x_display();
  if (!dpy || !accessibility_trusted(true)) {
    done(false);
    return;
  }
  const KeyCode key = key_for(dpy, c);
  const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
  const KeyCode shift_key = XKeysymToKeycode(dpy, XK_Shift_L);
  if (key == 0 || control == 0 || (shift && shift_key == 0)) {
    done(false);
    return;
  }
  std::vector<KeyCode> chord{control};
  if (shift) chord.push_back(shift_key);
  chord.push_back(key);
  // A hand about to let go of the shortcut is given a moment (checked every 10 ms, without
  // blocking the main loop); keys still held after it are let go for the keystroke.
  auto* pending = new Pending{std::move(chord), std::move(done)};
  if (!modifiers_in_effect(dpy)) {
    finish(pending);
    return;
  }
  g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        Display* d = x_display();
        if (d && modifiers_in_effect(d) && --p->checks_left > 0) return G_SOURCE_CONTINUE;
        finish(p);
        return G_SOURCE_REMOVE;
      },
      pending);
}

}  // namespace kivo::linux_desktop
