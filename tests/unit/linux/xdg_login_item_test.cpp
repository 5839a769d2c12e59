#include <gtest/gtest.h>

#include "platform/linux/xdg/xdg_login_item.h"

namespace kivo::linux_desktop {
namespace {

TEST(Autostart, EntryStartsTheExecutableWithoutArguments) {
  EXPECT_EQ(autostart_entry("Kivo", "/opt/Kivo $HOME/kivo"),
            "[Desktop Entry]\nType=Application\nName=Kivo\nExec=\"/opt/Kivo \\\\$HOME/kivo\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace
}  // namespace kivo::linux_desktop
