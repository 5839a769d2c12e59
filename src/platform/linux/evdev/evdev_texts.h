#pragma once
// Why a lone key cannot be the shortcut in this session, in French, for the settings page.

namespace kivo::linux_desktop {

// The keyboards are there but only the `input` group may read them (the blanks around its name
// do not break).
inline constexpr char kNotInInputGroupText[] =
    "Pour utiliser une touche seule, ton compte doit faire partie du groupe «\u00a0input\u00a0» (puis ouvre une "
    "nouvelle session).";
// The account may read them by its rights, and still cannot.
inline constexpr char kKeyboardsUnreadableText[] =
    "Les claviers de /dev/input ne sont pas lisibles : une touche seule ne peut pas servir de raccourci.";
inline constexpr char kNoKeyboardText[] =
    "Aucun clavier n’a été trouvé dans /dev/input : une touche seule ne peut pas servir de raccourci.";

}  // namespace kivo::linux_desktop
