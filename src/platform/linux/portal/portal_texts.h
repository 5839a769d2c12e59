#pragma once
// What the desktop's shortcuts portal shows and the settings page says of it, in French.

namespace kivo::linux_desktop {

// The shortcut's description, which the desktop shows in its dialog and its shortcut settings.
inline constexpr char kShortcutDescriptionText[] = "Dicter";
// A desktop that binds no key itself: the user gives the keys in its settings, which the button
// opens.
inline constexpr char kAssignKeysHintText[] =
    "Ce bureau ne lie pas le raccourci lui-même : choisis les touches de « Dicter » dans ses réglages de raccourcis.";
inline constexpr char kShortcutSettingsButtonText[] = "Ouvrir les raccourcis du bureau";

// Why a binding failed, the short description shown inside "Raccourci impossible (…)": the user
// or the desktop said no (or closed the session), the portal failed otherwise, or a later
// combination was asked for before the desktop answered.
inline constexpr char kRefusedText[] = "refusé par le bureau";
inline constexpr char kDesktopFailedText[] = "échec du bureau";
inline constexpr char kSupersededText[] = "remplacée par une autre combinaison";

}  // namespace kivo::linux_desktop
