// Assembles the Linux desktop services and hands them to the application.
#include "kivo/config.h"
#include "lib/app.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/paths.h"
#include "platform/linux/secret_credentials.h"

int main() {
  kivo::linux_desktop::LinuxSystem system;
  kivo::linux_desktop::GtkShell shell(kivo::config::app_id);
  kivo::linux_desktop::SecretCredentials credentials(kivo::config::app_id);
  kivo::App app({shell, system, credentials});
  return app.run();
}
