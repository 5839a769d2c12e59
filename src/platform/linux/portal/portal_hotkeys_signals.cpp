// The desktop's signals on the shortcuts session: the shortcut pressed and let go, its keys
// changed in the desktop's settings, the session closed.
#include <iostream>
#include <string_view>
#include <utility>

#include "platform/linux/portal/portal_hotkeys.h"
#include "platform/linux/portal/portal_shortcut.h"
#include "platform/linux/portal/portal_texts.h"

namespace kivo::linux_desktop {

using portal_shortcut::dictation_trigger;
using portal_shortcut::kShortcutId;

void PortalHotkeys::on_signal(const char* member, const char* path, GVariant* parameters) {
  const std::string_view signal = member;
  if (signal == "Closed") {
    if (binding_ && binding_->session == path) {
      fail_binding(kRefusedText, "the desktop closed the global shortcuts session", false);
    } else if (bound_ && bound_->session == path) {
      std::cerr << "Kivo: shortcut: the desktop closed the global shortcuts session" << std::endl;
      bound_.reset();
      armed_ = false;
      if (std::exchange(pressed_, false) && handler_) handler_(TriggerEvent::release);
    }
    return;
  }
  const gchar* session = nullptr;
  if (signal == "ShortcutsChanged") {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    GVariant* shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
    if (bound_ && bound_->session == session) {
      if (const auto trigger = dictation_trigger(shortcuts)) bound_->description = *trigger;
      tell_route_changed();
    }
    g_variant_unref(shortcuts);
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* id = nullptr;
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
  if (!armed_ || !bound_ || bound_->session != session || std::string_view(id) != kShortcutId) return;
  if (signal == "Activated") {
    // A held key may be reported again while it repeats: it is one press until it is let go.
    if (std::exchange(pressed_, true)) return;
    if (handler_) handler_(TriggerEvent::press);
  } else if (std::exchange(pressed_, false) && handler_) {
    handler_(TriggerEvent::release);
  }
}

}  // namespace kivo::linux_desktop
