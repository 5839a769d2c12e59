#pragma once
// What is wrong with a key combination's text, in French: the short description that the
// settings page shows inside "Raccourci impossible (…)". The only texts the shared helpers give
// the user.

#include <string>
#include <string_view>

#include "common/text.h"

namespace kivo {

inline constexpr char kEmptyCombinationText[] = "texte vide";
// Two "+" in a row, or one at the start.
inline constexpr char kExtraPlusText[] = "un « + » en trop";
inline std::string unknown_modifier_text(std::string_view name) { return fill("modificateur inconnu « {} »", {name}); }
// The text ends with a "+".
inline constexpr char kMissingKeyText[] = "touche absente";
// The text ends with a modifier's name.
inline constexpr char kOnlyModifiersText[] = "il manque une touche après les modificateurs";
// A key name this application does not know; the desktop layers say the same of a key they
// cannot find on the keyboard.
inline std::string unknown_key_text(std::string_view code) { return fill("touche inconnue « {} »", {code}); }
// A letter or digit without a modifier, which would take that key away from every application.
inline constexpr char kBareKeyText[] = "touche seule sans modificateur";

}  // namespace kivo
