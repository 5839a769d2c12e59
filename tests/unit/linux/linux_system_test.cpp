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

}  // namespace
}  // namespace kivo::linux_desktop
