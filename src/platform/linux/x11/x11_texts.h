#pragma once
// Why the X server will not give Kivo a key combination, in French: the short description the
// settings page shows inside "Raccourci impossible (…)". A combination another client holds is
// `kCombinationTaken`, as on every desktop; a key name nobody knows is the key combinations' own
// text (common/accelerator_texts.h).

namespace kivo::linux_desktop {

inline constexpr char kNoXDisplayText[] = "écran X indisponible";
// The key exists by name, but this keyboard's layout has no symbol on it.
inline constexpr char kKeyNotOnKeyboardText[] = "touche absente de ce clavier";
// Any X error besides another client holding the combination.
inline constexpr char kGrabRefusedText[] = "refusée par le serveur X";

}  // namespace kivo::linux_desktop
