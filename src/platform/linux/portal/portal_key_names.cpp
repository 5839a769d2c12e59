// The keys named as the portal's shortcut syntax names them, and the combination written in it.
#include <gdk/gdk.h>

#include <utility>

#include "platform/linux/base/keycodes.h"
#include "platform/linux/portal/portal_hotkeys.h"

namespace kivo::linux_desktop {

namespace {

// Turns a physical key code such as "KeyA" into a keysym name and joins it with the held modifiers
// into the trigger text. Two functions name the key: one from fixed US names, the other from the
// desktop's key map with the US names as its fallback. The trigger builder takes either as its
// `key_name` argument. The table is searched by its left column, so two codes may share a name, as
// Backslash and IntlRo do.
constexpr std::pair<std::string_view, std::string_view> kUsNames[] = {
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"IntlBackslash", "less"},
    {"CapsLock", "Caps_Lock"},
    {"PrintScreen", "Print"},
    {"ScrollLock", "Scroll_Lock"},
    {"Pause", "Pause"},
    {"ContextMenu", "Menu"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"},
    {"NumLock", "Num_Lock"},
    {"AudioVolumeMute", "XF86AudioMute"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev"},
    {"MediaStop", "XF86AudioStop"},
    {"IntlRo", "backslash"},
    {"IntlYen", "yen"},
    {"Lang1", "Hangul"},
    {"Lang2", "Hangul_Hanja"},
    {"Help", "Help"},
};

}  // namespace

std::optional<std::string> us_key_name(std::string_view code) {
  // Letters come out in lower case, the keysym of the unshifted key: "KeyQ" gives "q". The exact
  // length is checked first, so the index is in range and longer codes fall through.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') return std::string(1, code[5]);
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return "KP_" + std::string(1, code[6]);
  // `evdev_code` decides which function keys exist: one it does not know falls through to the
  // table, which lists none, and ends as nothing.
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && evdev_code(code)) return std::string(code);
  for (const auto& [w3c, name] : kUsNames)
    if (w3c == code) return std::string(name);
  return std::nullopt;
}

// What the desktop's own key map gives the same physical key: the desktop matches the
// trigger against the keysyms its layout produces.
std::optional<std::string> layout_key_name(std::string_view code) {
  const std::optional<int> evdev = evdev_code(code);
  GdkDisplay* display = gdk_display_get_default();
  if (evdev && display) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint count = 0;
    std::optional<std::string> name;
    // XKB keycodes are the kernel's evdev codes plus 8: KeyQ is 16 there and 24 here.
    if (gdk_keymap_get_entries_for_keycode(keymap, static_cast<guint>(*evdev + 8), &keys, &keyvals, &count)) {
      for (gint i = 0; i < count && !name; ++i)
        if (keys[i].group == 0 && keys[i].level == 0)
          if (const gchar* n = gdk_keyval_name(keyvals[i])) name = n;
      // Both arrays belong to the caller; `name` holds its own copy of the text by now.
      g_free(keys);
      g_free(keyvals);
    }
    if (name) return name;
  }
  // Reached without a display, without an evdev code, or when the key map names nothing for the
  // key.
  return us_key_name(code);
}

std::optional<std::string> shortcut_trigger(const Accelerator& accelerator, const KeyName& key_name) {
  const std::optional<std::string> key = key_name(accelerator.code);
  // A key without a name yields no trigger at all, never one made of modifiers alone.
  if (!key || key->empty()) return std::nullopt;
  std::string trigger;
  // The modifiers are written in this fixed order, whichever are set: Control and Shift with KeyD
  // become "CTRL+SHIFT+d" by the US names.
  if (accelerator.modifiers & kControl) trigger += "CTRL+";
  if (accelerator.modifiers & kAlt) trigger += "ALT+";
  if (accelerator.modifiers & kShift) trigger += "SHIFT+";
  if (accelerator.modifiers & kSuper) trigger += "LOGO+";
  return trigger + *key;
}

}  // namespace kivo::linux_desktop
