#pragma once
// How to bind Kivo's shortcut in a desktop that runs a command for a key, in French: the line the
// settings page shows above the lines or the command to add, by desktop.

namespace kivo::linux_desktop {

// Compositors configured by a file: the press and the release lines.
inline constexpr char kSwayHintText[] = "À ajouter à la configuration de sway :";
inline constexpr char kHyprlandHintText[] = "À ajouter à la configuration de Hyprland :";
// Desktops with a shortcut settings page, and any other: the toggle's command.
inline constexpr char kGnomeHintText[] =
    "Dans Paramètres › Clavier › Raccourcis personnalisés, ajoute un raccourci qui lance :";
inline constexpr char kKdeHintText[] = "Dans Configuration du système › Raccourcis, ajoute une commande qui lance :";
inline constexpr char kOtherDesktopHintText[] =
    "Dans les raccourcis clavier de ton bureau, ajoute un raccourci qui lance :";

}  // namespace kivo::linux_desktop
