#include "platform/linux/xtest_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kivo::linux_desktop {

namespace {

// How long a shortcut waits for the user to let go of the modifiers still held (the dictation
// shortcut itself, often), checked every 10 ms without blocking the main loop. Pressing
// Control+V while Shift or Alt is down would send another shortcut.
constexpr int kModifierChecks = 50;

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (type && std::strcmp(type, "wayland") == 0) || std::getenv("WAYLAND_DISPLAY");
}

bool modifiers_held(Display* dpy) {
  XkbStateRec state{};
  if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return false;
  // Lock modifiers (Caps Lock, Num Lock) are states, not keys held down.
  const unsigned held = state.base_mods & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask | Mod5Mask);
  return held != 0;
}

bool post(Display* dpy, KeyCode control, KeyCode key) {
  // Whatever happens, every key pressed here is released again.
  bool ok = XTestFakeKeyEvent(dpy, control, True, CurrentTime);
  if (ok) ok = XTestFakeKeyEvent(dpy, key, True, CurrentTime) && ok;
  const bool released_key = XTestFakeKeyEvent(dpy, key, False, CurrentTime);
  const bool released_control = XTestFakeKeyEvent(dpy, control, False, CurrentTime);
  XSync(dpy, False);
  return ok && released_key && released_control;
}

struct Pending {
  char c;
  std::function<void(bool)> done;
  int checks_left = kModifierChecks;
};

void finish(Pending* p) {
  Display* dpy = x_display();
  bool ok = false;
  if (dpy) {
    const char name[2] = {p->c, 0};
    KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(name));
    // A layout without a Latin letter there (Cyrillic, Greek…): applications match shortcuts by
    // the physical key, so use the key at the letter's place on a US keyboard.
    if (key == 0 && p->c == 'v') key = 55;
    if (key == 0 && p->c == 'c') key = 54;
    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    ok = key != 0 && control != 0 && post(dpy, control, key);
  }
  p->done(ok);
  delete p;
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

void XTestKeyboard::post_shortcut(char c, std::function<void(bool)> done) {
  if (!accessibility_trusted(true)) {
    done(false);
    return;
  }
  auto* pending = new Pending{c, std::move(done)};
  if (!modifiers_held(x_display())) {
    finish(pending);
    return;
  }
  g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        if (modifiers_held(x_display()) && --p->checks_left > 0) return G_SOURCE_CONTINUE;
        finish(p);  // released, or waited long enough: go ahead rather than lose the paste
        return G_SOURCE_REMOVE;
      },
      pending);
}

}  // namespace kivo::linux_desktop
