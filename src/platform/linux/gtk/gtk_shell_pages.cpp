// The pages in the windows: loaded, reloaded, told events, and their commands handed on.
#include "platform/linux/gtk/gtk_shell.h"

#include <iostream>
#include <utility>

#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/gtk_texts.h"
#include "platform/linux/gtk/page_bridge.h"

namespace kivo::linux_desktop {

void GtkShell::load_page(Window& w) {
  if (w.page_on_map) g_signal_handler_disconnect(w.window, std::exchange(w.page_on_map, 0));
  webkit_web_view_load_uri(w.view, asset_uri(w.spec.page).c_str());
}

// A page whose web process went away unasked (a crash, the system's out-of-memory killer) would
// leave its window blank until the next start: it is loaded anew in a new process, the
// application told first so that what it sends meanwhile waits for the new page. A page that
// keeps losing its process is loaded again only after a pause, so that a process that fails at
// once cannot keep a core busy. Our own ending of a process at rest comes with its own reload.
void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer window) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* w = static_cast<Window*>(window);
  if (w->page_on_map) return;  // never loaded: it loads when first shown
  std::cerr << "Kivo: pages: the page of the window \"" << w->spec.label << "\" lost its web process ("
            << (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit" : "it ended")
            << "); loading it anew" << std::endl;
  if (w->shell->hooks_.on_page_lost) w->shell->hooks_.on_page_lost(w->spec.label);
  constexpr gint64 kPause = 5 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  const bool again_soon = w->lost_at && now - w->lost_at < kPause;
  w->lost_at = now;
  if (!again_soon) return webkit_web_view_reload(view);
  // Held by the timeout until it fires, should the window go meanwhile.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kPause / G_USEC_PER_SEC,
      +[](gpointer view) {
        webkit_web_view_reload(WEBKIT_WEB_VIEW(view));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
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
