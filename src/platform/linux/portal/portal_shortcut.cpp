/*
 * Builds the shortcut list sent to the portal and picks the trigger out of a list that comes back,
 * matching on the same id.
 */
#include "platform/linux/portal/portal_shortcut.h"

#include <string_view>

#include "platform/linux/portal/portal_request.h"
#include "platform/linux/portal/portal_texts.h"

namespace kivo::linux_desktop::portal_shortcut {

// Without a slash `rfind` gives npos, and npos + 1 wraps to 0: the whole string comes back.
std::string last_element(const std::string& path) { return path.substr(path.rfind('/') + 1); }

GVariant* dictation_shortcut(const std::optional<std::string>& trigger) {
  GVariantBuilder shortcut;
  g_variant_builder_init(&shortcut, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(kShortcutDescriptionText));
  if (trigger) g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(trigger->c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  // The outer builder takes over the floating dictionary, so nothing is left to release here.
  g_variant_builder_add(&shortcuts, "(s@a{sv})", kShortcutId, g_variant_builder_end(&shortcut));
  return g_variant_builder_end(&shortcuts);
}

std::optional<std::string> dictation_trigger(GVariant* shortcuts) {
  if (!shortcuts) return std::nullopt;
  // Either branch yields a reference of our own, which the one unref below balances.
  GVariant* list = g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))
                       ? g_variant_ref(shortcuts)
                       : g_variant_lookup_value(shortcuts, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!list) return std::nullopt;
  std::optional<std::string> trigger;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  // `id` is borrowed from the list, `properties` is a new reference: leaving the loop early would
  // leak it.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    if (std::string_view(id) == kShortcutId) trigger = portal::lookup_string(properties, "trigger_description");
    g_variant_unref(properties);
  }
  g_variant_unref(list);
  return trigger;
}

}  // namespace kivo::linux_desktop::portal_shortcut
