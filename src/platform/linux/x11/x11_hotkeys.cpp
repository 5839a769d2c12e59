#include "platform/linux/x11/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <array>

#include "common/accelerator_texts.h"
#include "platform/linux/base/keycodes.h"
#include "platform/linux/x11/x11_texts.h"

namespace kivo::linux_desktop {

namespace {

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

unsigned num_lock_mask(Display* dpy) {
  const unsigned mask = XkbKeysymToModifiers(dpy, XK_Num_Lock);
  return mask ? mask : Mod2Mask;
}

// The states a grab must cover: Num Lock and Caps Lock change the state but not the shortcut.
std::array<unsigned, 4> lock_variants(Display* dpy) {
  const unsigned num = num_lock_mask(dpy);
  return {0u, LockMask, num, LockMask | num};
}

// Where the server cannot report auto-repeat as presses alone, a held key repeats as release and
// press pairs with one time stamp: such a release is the key repeating, not the user letting go.
bool repeats(const XKeyEvent& release) {
  if (!XEventsQueued(release.display, QueuedAfterReading)) return false;
  XEvent next;
  XPeekEvent(release.display, &next);
  return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
}

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  return static_cast<X11Hotkeys*>(data)->on_key_event(event->xkey) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

X11Hotkeys::~X11Hotkeys() {
  if (filter_installed_) gdk_window_remove_filter(nullptr, filter, this);
}

void X11Hotkeys::set_handler(std::function<void(TriggerEvent)> handler) {
  handler_ = std::move(handler);
  install_filter();
}

void X11Hotkeys::install_filter() {
  if (filter_installed_ || !x_display()) return;
  gdk_window_add_filter(nullptr, filter, this);
  // Without this a held key sends release-press pairs while it repeats, which would look like
  // the user letting go.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(x_display(), True, &supported);
  filter_installed_ = true;
}

void X11Hotkeys::unregister_all() {
  Display* dpy = x_display();
  if (!grab_ || !dpy) {
    grab_.reset();
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (unsigned variant : lock_variants(dpy))
    XUngrabKey(dpy, grab_->keycode, grab_->modifiers | variant, DefaultRootWindow(dpy));
  gdk_x11_display_error_trap_pop_ignored(display);
  grab_.reset();
  pressed_ = false;
}

void X11Hotkeys::register_combination(const Accelerator& accelerator, Registered done) { done(grab(accelerator)); }

std::expected<void, Failure> X11Hotkeys::grab(const Accelerator& accelerator) {
  Display* dpy = x_display();
  if (!dpy) return std::unexpected(Failure{kNoXDisplayText, "GDK's display is not an X11 display"});
  install_filter();
  const auto evdev = evdev_code(accelerator.code);
  if (!evdev)
    return std::unexpected(Failure{unknown_key_text(accelerator.code), "no evdev code for " + accelerator.code});
  const KeyCode keycode = static_cast<KeyCode>(*evdev + 8);
  int min_keycode = 0, max_keycode = 0;
  XDisplayKeycodes(dpy, &min_keycode, &max_keycode);
  if (keycode < min_keycode || keycode > max_keycode || XkbKeycodeToKeysym(dpy, keycode, 0, 0) == NoSymbol)
    return std::unexpected(Failure{
        kKeyNotOnKeyboardText, "X keycode " + std::to_string(keycode) + " (" + accelerator.code + ") has no symbol"});

  unsigned modifiers = 0;
  if (accelerator.modifiers & kControl) modifiers |= ControlMask;
  if (accelerator.modifiers & kAlt) modifiers |= Mod1Mask;
  if (accelerator.modifiers & kShift) modifiers |= ShiftMask;
  if (accelerator.modifiers & kSuper) modifiers |= Mod4Mask;

  // A combination another client holds is only reported as an X error, after a round trip.
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (unsigned variant : lock_variants(dpy))
    XGrabKey(dpy, keycode, modifiers | variant, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error) {
    gdk_x11_display_error_trap_push(display);
    for (unsigned variant : lock_variants(dpy)) XUngrabKey(dpy, keycode, modifiers | variant, DefaultRootWindow(dpy));
    gdk_x11_display_error_trap_pop_ignored(display);
    const std::string request = "XGrabKey of keycode " + std::to_string(keycode) + " with modifiers " +
                                std::to_string(modifiers) + ": X error " + std::to_string(error);
    if (error == BadAccess) return std::unexpected(Failure{kCombinationTaken, request + " (BadAccess)"});
    return std::unexpected(Failure{kGrabRefusedText, request});
  }
  grab_ = Grab{keycode, modifiers};
  pressed_ = false;
  return {};
}

bool X11Hotkeys::on_key_event(const XKeyEvent& event) {
  if (!grab_ || event.keycode != grab_->keycode) return false;
  const unsigned relevant = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;
  if (event.type == KeyPress) {
    // A held key repeats as further presses: it is one press until it is let go.
    if (pressed_) return true;
    if ((event.state & relevant) != grab_->modifiers) return false;
    pressed_ = true;
    if (handler_) handler_(TriggerEvent::press);
    return true;
  }
  // The modifiers may already be up when the key is: the release counts all the same.
  if (!pressed_) return false;
  if (repeats(event)) return true;
  pressed_ = false;
  if (handler_) handler_(TriggerEvent::release);
  return true;
}

}  // namespace kivo::linux_desktop
