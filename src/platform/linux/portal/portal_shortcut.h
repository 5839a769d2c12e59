#pragma once
// The one shortcut Kivo holds through the GlobalShortcuts portal, as the portal spells it: its id
// (its description is among the portal's texts), the session token kept across starts, the
// shortcut asked for and the trigger the desktop reports.

#include <gio/gio.h>

#include <optional>
#include <string>

namespace kivo::linux_desktop::portal_shortcut {

inline constexpr char kShortcutId[] = "dictation";
// The handle token of the first shortcuts session, the same at every start: a desktop that has
// the user assign the keys keeps them under it.
inline constexpr char kStableSessionToken[] = "kivo_dictation";

// The last element of an object path: a session's handle token.
std::string last_element(const std::string& path);

// The one shortcut Kivo asks the portal for (a floating a(sa{sv})), with the trigger it would
// like where it has one.
GVariant* dictation_shortcut(const std::optional<std::string>& trigger);

// The trigger the desktop reports for the "dictation" shortcut in a list of shortcuts (`a(sa{sv})`)
// or in a dictionary holding one under "shortcuts": nothing when it is not in the list, empty when
// it is there without keys.
std::optional<std::string> dictation_trigger(GVariant* shortcuts);

}  // namespace kivo::linux_desktop::portal_shortcut
