#pragma once
// The GTK main loop is the application's main thread: GTK, WebKit and the X connection it owns
// are touched only there, and every other thread hands its work over with `post_to_main`.

#include <functional>

namespace kivo::linux_desktop {

// Queues `job` on the default main context; callable from any thread. A job that never runs
// (the loop ends first) is still freed.
void post_to_main(std::function<void()> job);
// Whether the caller is the thread running the default main context.
bool on_main_thread();

}  // namespace kivo::linux_desktop
