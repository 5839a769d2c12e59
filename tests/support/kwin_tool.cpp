// What a test needs of a headless KWin that KWin keeps from ordinary clients: keys pressed as
// from a keyboard (its fake input protocol) and pictures of the screen (its ScreenShot2 D-Bus
// interface). KWin grants both to this executable only, through the desktop file that
// scripts/kwin-session writes for it.
//
//   kivo-kwin-tool hold KEY...        presses the keys (evdev names: KEY_LEFTCTRL, KEY_D), prints
//                                     "down" once KWin has them, and releases them in the reverse
//                                     order when ended (SIGTERM or SIGINT)
//   kivo-kwin-tool tap KEY...         presses the keys, then releases them in the reverse order
//   kivo-kwin-tool screenshot OUT.png the whole screen as KWin composes it, without the pointer
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <libevdev/libevdev.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake-input-client-protocol.h"

namespace {

// A connection to KWin with its fake input device, authenticated.
struct FakeInput {
  wl_display* display = wl_display_connect(nullptr);
  org_kde_kwin_fake_input* input = nullptr;

  FakeInput() {
    if (!display) return;
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t version) {
          if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
            static_cast<FakeInput*>(data)->input =
                static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(r, name, &org_kde_kwin_fake_input_interface, 4));
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &listener, this);
    wl_display_roundtrip(display);
    if (input) org_kde_kwin_fake_input_authenticate(input, "kivo-kwin-tool", "the keys of an end-to-end test");
  }
  ~FakeInput() {
    if (display) wl_display_disconnect(display);
  }
  bool ok() const { return input != nullptr; }

  // Each key in order, then sent and answered: KWin has handled them all when this returns.
  bool keys(const std::vector<uint32_t>& codes, bool pressed) {
    for (uint32_t code : codes)
      org_kde_kwin_fake_input_keyboard_key(input, code,
                                           pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    return wl_display_roundtrip(display) >= 0;
  }
};

std::vector<uint32_t> key_codes(int count, char** names, bool* ok) {
  std::vector<uint32_t> codes;
  *ok = count > 0;
  for (int i = 0; i < count; ++i) {
    const int code = libevdev_event_code_from_name(EV_KEY, names[i]);
    if (code < 0) {
      std::fprintf(stderr, "kivo-kwin-tool: no key %s\n", names[i]);
      *ok = false;
    }
    codes.push_back(static_cast<uint32_t>(code));
  }
  return codes;
}

int press_keys(int count, char** names, bool hold) {
  bool named = false;
  std::vector<uint32_t> codes = key_codes(count, names, &named);
  if (!named) return 2;
  // Blocked before the press, so an end that comes while the keys go down still releases them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  FakeInput fake;
  if (!fake.ok()) {
    std::fprintf(stderr, "kivo-kwin-tool: KWin offers no fake input to this program\n");
    return 1;
  }
  if (!fake.keys(codes, true)) return 1;
  if (hold) {
    std::printf("down\n");
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&ending, &signal_number);
  }
  return fake.keys({codes.rbegin(), codes.rend()}, false) ? 0 : 1;
}

// KWin writes the picture into a pipe as raw QImage rows and describes them in its answer.
int screenshot(const char* out) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "kivo-kwin-tool: %s\n", error->message);
    return 1;
  }
  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::vector<unsigned char> raw;
  // Read while KWin writes: the picture is larger than a pipe holds.
  std::thread reader([&] {
    unsigned char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) raw.insert(raw.end(), buffer, buffer + n);
    close(fds[0]);
  });
  GUnixFDList* fd_list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the write end
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureActiveScreen",
      g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 30000, fd_list,
      nullptr, nullptr, &error);
  g_object_unref(fd_list);  // closes our copy of the write end: the reader sees KWin's end alone
  reader.join();
  g_object_unref(bus);
  if (!reply) {
    std::fprintf(stderr, "kivo-kwin-tool: %s\n", error->message);
    return 1;
  }
  GVariant* results = g_variant_get_child_value(reply, 0);
  guint32 width = 0, height = 0, stride = 0, format = 0;
  g_variant_lookup(results, "width", "u", &width);
  g_variant_lookup(results, "height", "u", &height);
  g_variant_lookup(results, "stride", "u", &stride);
  g_variant_lookup(results, "format", "u", &format);
  g_variant_unref(results);
  g_variant_unref(reply);
  // QImage's 32-bit formats (RGB32, ARGB32 and its premultiplied form): one native-endian
  // 0xAARRGGBB word per pixel.
  constexpr guint32 kRgb32 = 4, kArgb32 = 5, kArgb32Premultiplied = 6;
  if (format != kRgb32 && format != kArgb32 && format != kArgb32Premultiplied) {
    std::fprintf(stderr, "kivo-kwin-tool: unexpected image format %u\n", format);
    return 1;
  }
  if (width == 0 || raw.size() < static_cast<size_t>(stride) * height) {
    std::fprintf(stderr, "kivo-kwin-tool: %zu bytes for %ux%u\n", raw.size(), width, height);
    return 1;
  }
  std::vector<guchar> rgb(static_cast<size_t>(width) * height * 3);
  for (guint32 y = 0; y < height; ++y)
    for (guint32 x = 0; x < width; ++x) {
      guint32 pixel;
      std::memcpy(&pixel, &raw[y * stride + x * 4], 4);
      guchar* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = (pixel >> 16) & 0xff;
      p[1] = (pixel >> 8) & 0xff;
      p[2] = pixel & 0xff;
    }
  GdkPixbuf* image = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(width),
                                              static_cast<int>(height), static_cast<int>(width) * 3, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(image, out, "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    std::fprintf(stderr, "kivo-kwin-tool: %s\n", error->message);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold" || command == "tap") return press_keys(argc - 2, argv + 2, command == "hold");
  if (command == "screenshot" && argc == 3) return screenshot(argv[2]);
  std::fprintf(stderr, "usage: kivo-kwin-tool hold KEY... | tap KEY... | screenshot OUT.png\n");
  return 2;
}
