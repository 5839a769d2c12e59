#include "platform/linux/base/main_thread.h"

#include <glib.h>

#include <atomic>

namespace kivo::linux_desktop {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

namespace {
std::atomic<bool> loop_ended{false};
}  // namespace

void mark_main_loop_ended() { loop_ended.store(true); }
bool main_loop_ended() { return loop_ended.load(); }

void post_to_main(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kivo::linux_desktop
