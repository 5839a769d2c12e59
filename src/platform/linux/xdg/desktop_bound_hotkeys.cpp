#include "platform/linux/xdg/desktop_bound_hotkeys.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/linux/base/keycodes.h"
#include "platform/linux/xdg/xdg_texts.h"

namespace kivo::linux_desktop {
namespace {

bool names_desktop(std::string_view list, std::string_view wanted) {
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t colon = std::min(list.find(':', start), list.size());
    std::string_view entry = list.substr(start, colon - start);
    if (entry.size() == wanted.size() && std::equal(entry.begin(), entry.end(), wanted.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(b);
        }))
      return true;
    start = colon + 1;
  }
  return false;
}

std::string action_command(std::string_view app_id, std::string_view action) {
  return "gapplication action " + std::string(app_id) + " " + std::string(action);
}

// Modifier names in each configuration language, in the order Control, Alt, Shift, Super.
struct ModifierNames {
  const char* control;
  const char* alt;
  const char* shift;
  const char* super;
};

std::vector<std::string> modifier_names(uint8_t modifiers, const ModifierNames& names) {
  std::vector<std::string> out;
  if (modifiers & kControl) out.emplace_back(names.control);
  if (modifiers & kAlt) out.emplace_back(names.alt);
  if (modifiers & kShift) out.emplace_back(names.shift);
  if (modifiers & kSuper) out.emplace_back(names.super);
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

ShortcutRoute bind_instructions(std::string_view current_desktop, std::string_view app_id,
                                const Accelerator& accelerator) {
  const std::string press = action_command(app_id, "dictation-press");
  const std::string release = action_command(app_id, "dictation-release");
  const std::string toggle = action_command(app_id, "dictation-toggle");
  // Bound by the key's XKB key code, so the binding is the physical key the user picked
  // whatever the keyboard layout.
  const auto evdev = evdev_code(accelerator.code);
  if (evdev && names_desktop(current_desktop, "sway")) {
    auto keys = modifier_names(accelerator.modifiers, {"Ctrl", "Mod1", "Shift", "Mod4"});
    keys.push_back(std::to_string(*evdev + 8));
    const std::string combination = join(keys, "+");
    return {{},
            kSwayHintText,
            {"bindcode " + combination + " exec " + press, "bindcode --release " + combination + " exec " + release}};
  }
  if (evdev && names_desktop(current_desktop, "Hyprland")) {
    const std::string mods = join(modifier_names(accelerator.modifiers, {"CTRL", "ALT", "SHIFT", "SUPER"}), " ");
    const std::string key = mods + ", code:" + std::to_string(*evdev + 8);
    return {{}, kHyprlandHintText, {"bind = " + key + ", exec, " + press, "bindr = " + key + ", exec, " + release}};
  }
  if (names_desktop(current_desktop, "GNOME")) return {{}, kGnomeHintText, {toggle}};
  if (names_desktop(current_desktop, "KDE")) return {{}, kKdeHintText, {toggle}};
  return {{}, kOtherDesktopHintText, {toggle}};
}

DesktopBoundHotkeys::DesktopBoundHotkeys(std::string current_desktop, std::string app_id)
    : current_desktop_(std::move(current_desktop)), app_id_(std::move(app_id)) {}

ShortcutRoute DesktopBoundHotkeys::route() const {
  if (!accelerator_) return {};
  return bind_instructions(current_desktop_, app_id_, *accelerator_);
}

void DesktopBoundHotkeys::register_combination(const Accelerator& accelerator, Registered done) {
  accelerator_ = accelerator;
  done({});
}

}  // namespace kivo::linux_desktop
