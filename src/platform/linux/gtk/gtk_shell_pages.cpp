// The pages in the windows: loaded, reloaded, told events, and their commands handed on.
#include "platform/linux/gtk/gtk_shell.h"

#include <utility>

#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/gtk_texts.h"
#include "platform/linux/gtk/page_bridge.h"

namespace kivo::linux_desktop {

void GtkShell::load_page(Window& w) {
  if (w.page_on_map) g_signal_handler_disconnect(w.window, std::exchange(w.page_on_map, 0));
  webkit_web_view_load_uri(w.view, asset_uri(w.spec.page).c_str());
}

void GtkShell::reload(std::string_view label) {
  Window* w = find(label);
  if (!w || w->page_on_map) return;
  // A new page in the same web process leaves there most of what the old one drew (its drawing
  // threads' memory): where no other page of ours lives in it, the page starts in a new process.
  bool alone = true;
  for (const auto& [other_label, other] : windows_)
    if (other.get() != w && other->view && !other->page_on_map &&
        webkit_web_view_get_context(other->view) == webkit_web_view_get_context(w->view))
      alone = false;
  if (alone) webkit_web_view_terminate_web_process(w->view);
  webkit_web_view_reload(w->view);
}

void GtkShell::emit(std::string_view label, std::string_view event, const std::string& payload) {
  if (Window* w = find(label)) dispatch_page_event(w->view, event, payload);
}

void GtkShell::on_command_from_page(const std::string& name, const Json& args, Reply reply) {
  if (hooks_.on_command) hooks_.on_command(name, args, std::move(reply));
  else reply(std::unexpected(Failure::user_only(kNotReadyText)));
}

}  // namespace kivo::linux_desktop
