#include <gtest/gtest.h>

#include "platform/linux/base/linux_system.h"

namespace kivo::linux_desktop {
namespace {

TEST(Session, KindFromTheSessionTypeThenTheWaylandSocket) {
  struct Case {
    const char* type;
    const char* wayland_display;
    SessionKind kind;
  };
  const Case cases[] = {
      {"wayland", "wayland-0", SessionKind::wayland},
      {"wayland", nullptr, SessionKind::wayland},
      // An X session whose environment still names a compositor (a nested one, a test).
      {"x11", "wayland-0", SessionKind::x11},
      {"x11", nullptr, SessionKind::x11},
      // A compositor started from a console, or no login manager at all.
      {"tty", "wayland-1", SessionKind::wayland},
      {"tty", nullptr, SessionKind::x11},
      {nullptr, "wayland-0", SessionKind::wayland},
      {nullptr, "", SessionKind::x11},
      {nullptr, nullptr, SessionKind::x11},
  };
  for (const Case& c : cases)
    EXPECT_EQ(session_kind(c.type, c.wayland_display), c.kind)
        << (c.type ? c.type : "(none)") << " / " << (c.wayland_display ? c.wayland_display : "(none)");
}

TEST(XdgFolders, AnAbsoluteFolderFromGlibElseTheOneUnderHome) {
  struct Case {
    const char* glib_dir;
    const char* home;
    std::optional<std::filesystem::path> folder;
  };
  const Case cases[] = {
      {"/data/xdg", "/home/lea", "/data/xdg"},
      {"/home/lea/.local/share", "/home/lea", "/home/lea/.local/share"},
      // A relative $XDG_DATA_HOME, which GLib hands on as it is, is ignored.
      {"data", "/home/lea", "/home/lea/.local/share"},
      {"", "/home/lea", "/home/lea/.local/share"},
      {nullptr, "/home/lea", "/home/lea/.local/share"},
      // No absolute home folder to fall back on.
      {"data", "lea", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(xdg_base_dir(c.glib_dir, c.home, std::filesystem::path(".local") / "share"), c.folder)
        << (c.glib_dir ? c.glib_dir : "(none)") << " / " << (c.home ? c.home : "(none)");
}

}  // namespace
}  // namespace kivo::linux_desktop
