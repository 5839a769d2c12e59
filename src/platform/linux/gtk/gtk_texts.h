#pragma once
// What the GTK shell, its tray icon and the pages' bridge tell the user, in French. A failure to
// build the shell or its windows ends the start, and its text goes to standard error (after the
// application's start failure, or after the fatal prefix once the windows are being made), with
// GTK's or GLib's own words where they name the cause.

#include <string>
#include <string_view>

#include "common/text.h"

namespace kivo::linux_desktop {

// The X display (XWayland's, in a Wayland session) cannot be opened; `display` is $DISPLAY, when
// set.
inline std::string cannot_open_display_text(const char* display) {
  return display ? fill("impossible d’ouvrir l’écran X {}", {display}) : std::string("impossible d’ouvrir l’écran X");
}
// The application cannot take its name on the session bus, and GLib did not say why.
inline constexpr char kRegistrationFailedText[] = "enregistrement impossible";
inline std::string window_failed_text(std::string_view label) {
  return fill("fenêtre « {} » impossible à créer", {label});
}
// The line on standard error that ends a start failing once the windows are being made; `what`
// is the failure's own text.
inline std::string fatal_error_text(std::string_view what) { return fill("Kivo : erreur fatale : {}", {what}); }

// A page's command that came before the application was ready to take it, or that the
// application dropped without an answer.
inline constexpr char kNotReadyText[] = "Kivo n’est pas prêt.";
inline constexpr char kNoAnswerText[] = "Kivo n’a pas répondu.";

// The tray icon cannot be made: the image's folder or file (with GLib's words, or ours when it
// gave none), one of the menu's items, the indicator itself.
inline constexpr char kIconFolderFailedText[] = "dossier de l’icône impossible à créer";
inline constexpr char kWriteFailedText[] = "écriture impossible";
inline std::string icon_failed_text(std::string_view why) { return fill("icône de la barre d’état : {}", {why}); }
inline std::string menu_item_failed_text(std::string_view label) {
  return fill("élément de menu « {} » impossible à créer", {label});
}
inline constexpr char kIndicatorFailedText[] = "icône de la barre d’état impossible à créer";

// No tray host shows the icon: what to install (GNOME's extension, or any notification area
// elsewhere), and where the tray's items are meanwhile. The items are named as the tray's menu
// names them.
inline std::string tray_missing_text(bool gnome) {
  return std::string(gnome ? "GNOME n’affiche pas l’icône de Kivo sans l’extension AppIndicator (paquet "
                             "gnome-shell-extension-appindicator)"
                           : "Ce bureau n’affiche pas l’icône de Kivo : il lui faut une zone de notification "
                             "(StatusNotifierItem)") +
         " ; en attendant, Historique, Réglages et Quitter Kivo sont dans le menu de Kivo du lanceur "
         "d’applications.";
}

}  // namespace kivo::linux_desktop
