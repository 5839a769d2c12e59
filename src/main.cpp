// Assembles the Linux desktop services and hands them to the application.
#include "kivo/config.h"
#include "lib/app.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/paths.h"

int main() {
  kivo::linux_desktop::LinuxSystem system;
  kivo::linux_desktop::GtkShell shell(kivo::config::app_id);
  kivo::App app({shell, system});
  return app.run();
}
