#include "platform/linux/x11/xi2_key_monitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <memory>

#include "platform/linux/base/keycodes.h"
#include "platform/linux/base/main_thread.h"

namespace kivo::linux_desktop {

bool XI2KeyMonitor::start(std::function<void(const KeyEvent&)> sink) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  // To a client that announces XInput 2.0 the server sends no raw events while another client
  // grabs the keyboard (a window manager's shortcut, an open menu), and a lone key's release
  // would be missed; from 2.1 on they come whatever the grabs.
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(dpy, &major, &minor) != Success) {
    XCloseDisplay(dpy);
    return false;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XFlush(dpy);

  const bool started =
      thread_.start([dpy, opcode, sink = std::move(sink)](int wake, const std::atomic<bool>& stopping) {
        RawKeyTranslator translator;  // this thread's alone
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake, POLLIN, 0}};
        while (!stopping) {
          while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            XGenericEventCookie* cookie = &ev.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(dpy, cookie)) continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
              const auto* raw = static_cast<XIRawEvent*>(cookie->data);
              const bool repeat = raw->flags & XIKeyRepeat;  // a held key repeating: no new press
              auto key = translator.translate(raw->detail, cookie->evtype == XI_RawKeyPress);
              if (key && !repeat) post_to_main([sink, key = *key] { sink(key); });
            }
            XFreeEventData(dpy, cookie);
          }
          poll(fds, 2, -1);
        }
        XCloseDisplay(dpy);
      });
  if (!started) XCloseDisplay(dpy);
  return started;
}

}  // namespace kivo::linux_desktop
