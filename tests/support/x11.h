#pragma once
// Looking at the virtual desktop from a test: windows by role, their state, a screenshot.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdk.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace kivo::testing {

class XDesktop {
 public:
  XDesktop() : dpy_(XOpenDisplay(nullptr)) {
    // Windows come and go while we walk the tree; their errors are expected.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XDesktop() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  Display* display() const { return dpy_; }

  // The client window whose WM_WINDOW_ROLE is `role`, if any.
  std::optional<Window> by_role(const std::string& role) {
    XSync(dpy_, False);
    return search(DefaultRootWindow(dpy_), [&](Window w) { return text_property(w, "WM_WINDOW_ROLE") == role; });
  }

  // How many client windows carry this role.
  int count_role(const std::string& role) {
    XSync(dpy_, False);
    int n = 0;
    search(DefaultRootWindow(dpy_), [&](Window w) {
      if (text_property(w, "WM_WINDOW_ROLE") == role) ++n;
      return false;
    });
    return n;
  }

  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
  }

  struct Rect {
    int x, y, width, height;
  };
  std::optional<Rect> geometry(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return Rect{x, y, a.width, a.height};
  }

  // Names of the atoms in _NET_WM_STATE (_NET_WM_STATE_ABOVE, …).
  std::set<std::string> net_wm_state(Window w) { return atom_list(w, "_NET_WM_STATE"); }

  std::optional<uint32_t> cardinal(Window w, const char* property) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, property, False), 0, 1, False, AnyPropertyType, &type, &format,
                           &n, &after, &data) != Success ||
        !data || n == 0) {
      if (data) XFree(data);
      return std::nullopt;
    }
    // Xlib hands 32-bit items over as longs.
    const uint32_t v = format == 32 ? static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(data)) : 0;
    XFree(data);
    return v;
  }

  int visual_depth(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, w, &a) ? a.depth : 0;
  }

  struct SizeLimits {
    int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  };
  // The size limits the window asked the window manager for (WM_NORMAL_HINTS); 0 where unset.
  SizeLimits size_limits(Window w) {
    SizeLimits limits;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(dpy_, w, &hints, &supplied)) {
      if (hints.flags & PMinSize) limits.min_width = hints.min_width, limits.min_height = hints.min_height;
      if (hints.flags & PMaxSize) limits.max_width = hints.max_width, limits.max_height = hints.max_height;
    }
    return limits;
  }

  // How many rectangles make up the window's input shape (0: clicks pass through it).
  int input_rectangles(Window w) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy_, w, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
  }

  // Whether the window is cut to a shape of its own (X Shape extension, bounding region).
  bool cut(Window w) {
    Bool bounding = False, clip = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned int width = 0, height = 0, cw = 0, ch = 0;
    return XShapeQueryExtents(dpy_, w, &bounding, &x, &y, &width, &height, &clip, &cx, &cy, &cw, &ch) && bounding;
  }

  // Whether the window accepts keyboard focus (WM_HINTS input).
  bool accepts_focus(Window w) {
    XWMHints* hints = XGetWMHints(dpy_, w);
    const bool input = !hints || !(hints->flags & InputHint) || hints->input;
    if (hints) XFree(hints);
    return input;
  }

  std::optional<Window> active_window() {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) != Success ||
        !data || n == 0) {
      if (data) XFree(data);
      return std::nullopt;
    }
    const Window w = *reinterpret_cast<Window*>(data);
    XFree(data);
    return w ? std::optional(w) : std::nullopt;
  }

  // Asks the window to close, as its close button does.
  void request_close(Window w) {
    send_client_message(w, w, "WM_PROTOCOLS", static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False)),
                        CurrentTime, NoEventMask);
  }

  // Asks the window manager to close the window, as a taskbar or `wmctrl -c` does; the window
  // manager passes the request on to the window. The 2 says the request comes from a taskbar.
  void request_close_through_window_manager(Window w) {
    send_client_message(DefaultRootWindow(dpy_), w, "_NET_CLOSE_WINDOW", CurrentTime, 2,
                        SubstructureRedirectMask | SubstructureNotifyMask);
  }

  // Whether a compositing manager runs on the screen (it owns the screen's _NET_WM_CM_Sn).
  bool composited() {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy_));
    return XGetSelectionOwner(dpy_, XInternAtom(dpy_, selection.c_str(), False)) != None;
  }

 private:
  void send_client_message(Window to, Window about, const char* type, long first, long second, long mask) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = about;
    e.xclient.message_type = XInternAtom(dpy_, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = first;
    e.xclient.data.l[1] = second;
    XSendEvent(dpy_, to, False, mask, &e);
    XFlush(dpy_);
  }

  std::optional<Window> search(Window w, const std::function<bool(Window)>& match) {
    if (match(w)) return w;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy_, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i) found = search(children[i], match);
    if (children) XFree(children);
    return found;
  }

  std::optional<std::string> text_property(Window w, const char* name) {
    XTextProperty p{};
    if (!XGetTextProperty(dpy_, w, &p, XInternAtom(dpy_, name, False)) || !p.value) return std::nullopt;
    std::string v(reinterpret_cast<char*>(p.value), p.nitems);
    XFree(p.value);
    return v;
  }

  std::set<std::string> atom_list(Window w, const char* property) {
    std::set<std::string> names;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, property, False), 0, 64, False, XA_ATOM, &type, &format, &n,
                           &after, &data) == Success &&
        data) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < n; ++i) {
        char* name = XGetAtomName(dpy_, atoms[i]);
        if (name) names.insert(name), XFree(name);
      }
      XFree(data);
    }
    return names;
  }

  Display* dpy_;
};

// Saves the whole virtual screen as a PNG; true on success.
inline bool screenshot(const std::filesystem::path& file) {
  static bool ready = gdk_init_check(nullptr, nullptr);
  if (!ready) return false;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return false;
  std::filesystem::create_directories(file.parent_path());
  const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

namespace detail {
// The whole screen's pixels; nothing when it cannot be read.
inline std::shared_ptr<GBytes> screen_pixels() {
  static bool ready = gdk_init_check(nullptr, nullptr);
  if (!ready) return nullptr;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return nullptr;
  std::shared_ptr<GBytes> pixels(gdk_pixbuf_read_pixel_bytes(shot), g_bytes_unref);
  g_object_unref(shot);
  return pixels;
}
inline bool same(const std::shared_ptr<GBytes>& a, const std::shared_ptr<GBytes>& b) {
  return a && b && g_bytes_equal(a.get(), b.get());
}
}  // namespace detail

// Waits until the screen stands still: two looks `gap` apart show the same pixels. Wheel
// scrolling in a page is animated, and takes longer on a loaded machine, so a click aimed at a
// spot of the page waits for it. False when it still moves after `limit`.
inline bool screen_settles(std::chrono::milliseconds gap, std::chrono::milliseconds limit) {
  auto before = detail::screen_pixels();
  for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += gap) {
    std::this_thread::sleep_for(gap);
    auto now = detail::screen_pixels();
    if (detail::same(before, now)) return true;
    before = std::move(now);
  }
  return false;
}

// Runs `act`, waits until the screen stands still again, and tells whether it then differs from
// before `act`.
inline bool screen_changes(const std::function<void()>& act, std::chrono::milliseconds gap,
                           std::chrono::milliseconds limit) {
  const auto before = detail::screen_pixels();
  act();
  return screen_settles(gap, limit) && !detail::same(before, detail::screen_pixels());
}

// A PNG file's pixels, read once.
class Picture {
 public:
  explicit Picture(const std::filesystem::path& png) : Picture(gdk_pixbuf_new_from_file(png.c_str(), nullptr)) {}
  ~Picture() {
    if (image_) g_object_unref(image_);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  explicit operator bool() const { return image_ != nullptr; }
  // The RGB value of one pixel, as 0xRRGGBB; nothing outside the picture or for an unreadable file.
  std::optional<uint32_t> at(int x, int y) const {
    if (!image_ || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(image_) || y >= gdk_pixbuf_get_height(image_))
      return std::nullopt;
    const guchar* p =
        gdk_pixbuf_get_pixels(image_) + y * gdk_pixbuf_get_rowstride(image_) + x * gdk_pixbuf_get_n_channels(image_);
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }

 protected:
  explicit Picture(GdkPixbuf* image) : image_(image) {}
  GdkPixbuf* image_;
};

// One look at a part of the screen, kept in memory: quick enough to watch a window's frames go by.
// Its pixels are counted from the area's top left.
class ScreenArea : public Picture {
 public:
  ScreenArea(int x, int y, int width, int height) : Picture(grab(x, y, width, height)) {}
  bool save(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    return image_ && gdk_pixbuf_save(image_, file.c_str(), "png", nullptr, nullptr);
  }

 private:
  static GdkPixbuf* grab(int x, int y, int width, int height) {
    static bool ready = gdk_init_check(nullptr, nullptr);
    if (!ready || width <= 0 || height <= 0) return nullptr;
    return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  }
};

// The RGB value of one pixel of a PNG file, as 0xRRGGBB.
inline std::optional<uint32_t> pixel_at(const std::filesystem::path& png, int x, int y) {
  return Picture(png).at(x, y);
}

// The luminance of a pixel, 0 (black) to 255 (white).
inline int luminance(uint32_t rgb) {
  return (299 * ((rgb >> 16) & 0xff) + 587 * ((rgb >> 8) & 0xff) + 114 * (rgb & 0xff)) / 1000;
}

// Whether the island's dark pill shows over a light application in the screenshot `after`: the
// pixel at (x, y) was light in `before` and is dark in `after`, where the one at (beside_x, y)
// is still light. Empty when so, else what was seen there.
inline std::string dark_over_light(const std::filesystem::path& before, const std::filesystem::path& after, int x,
                                   int y, int beside_x) {
  const auto was = pixel_at(before, x, y), is = pixel_at(after, x, y), beside = pixel_at(after, beside_x, y);
  if (!was || !is || !beside) return "no screenshot";
  if (luminance(*was) > 150 && luminance(*is) < 80 && luminance(*beside) > 150) return "";
  char seen[96];
  std::snprintf(seen, sizeof seen, "before %06x, after %06x, beside %06x", *was, *is, *beside);
  return seen;
}

}  // namespace kivo::testing
