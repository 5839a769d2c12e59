#include "platform/linux/xi2_key_monitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <memory>

#include "platform/linux/keycodes.h"
#include "platform/linux/main_thread.h"

namespace kivo::linux_desktop {

XI2KeyMonitor::~XI2KeyMonitor() {
  if (thread_.joinable()) {
    stopping_ = true;
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

bool XI2KeyMonitor::start(std::function<void(const KeyEvent&)> sink) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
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
  if (pipe(wake_) != 0) {
    XCloseDisplay(dpy);
    return false;
  }

  thread_ = std::thread([this, dpy, opcode, sink = std::move(sink)] {
    RawKeyTranslator translator;  // this thread's alone
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stopping_) {
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        XGenericEventCookie* cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(dpy, cookie)) continue;
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
          const auto* raw = static_cast<XIRawEvent*>(cookie->data);
          if (auto key = translator.translate(raw->detail, cookie->evtype == XI_RawKeyPress))
            post_to_main([sink, key = *key] { sink(key); });
        }
        XFreeEventData(dpy, cookie);
      }
      poll(fds, 2, -1);
    }
    XCloseDisplay(dpy);
  });
  return true;
}

}  // namespace kivo::linux_desktop
