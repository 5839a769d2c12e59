// Assembles the Linux desktop services and hands them to the application.
#include "kivo/config.h"
#include "lib/app.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/paths.h"
#include "platform/linux/pulse_audio.h"
#include "platform/linux/relaunch.h"
#include "platform/linux/secret_credentials.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/xdg_login_item.h"
#include "platform/linux/xi2_key_monitor.h"
#include "platform/linux/xtest_keyboard.h"

int main() {
  int status = 0;
  std::optional<std::filesystem::path> relaunch;
  {
    kivo::linux_desktop::LinuxSystem system;
    kivo::linux_desktop::GtkShell shell(kivo::config::app_id);
    kivo::linux_desktop::SecretCredentials credentials(kivo::config::app_id);
    kivo::linux_desktop::GtkClipboardService clipboard;
    kivo::linux_desktop::XTestKeyboard keyboard;
    kivo::linux_desktop::X11Desktop desktop;
    kivo::linux_desktop::PulseAudioInput audio;
    kivo::linux_desktop::X11Hotkeys hotkeys;
    kivo::linux_desktop::XI2KeyMonitor key_monitor;
    kivo::linux_desktop::XdgLoginItem login_item(kivo::config::app_id, kivo::config::product_name);
    kivo::App app({shell, system, credentials, clipboard, keyboard, desktop, audio, hotkeys, key_monitor, login_item});
    status = app.run();
    relaunch = app.relaunch_target();
  }
  // Everything above is torn down first, so the new copy finds the single-instance name free
  // and does not hand over to a process that is going away.
  if (relaunch) return kivo::linux_desktop::relaunch(*relaunch);
  return status;
}
