#pragma once
// The GTK main loop is the application's main thread: GTK, WebKit and the X connection it owns
// are touched only there, and every other thread hands its work over with `post_to_main`.

#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace kivo::linux_desktop {

// Queues `job` on the default main context; callable from any thread. A job that never runs
// (the loop ends first) is still freed.
void post_to_main(std::function<void()> job);
// Whether the caller is the thread running the default main context.
bool on_main_thread();
// Told once the application's main loop has returned: from then on no job handed over runs, and
// a worker waiting for one gives up at once instead of at its limit (quitting stays quick).
void mark_main_loop_ended();
bool main_loop_ended();

// Runs `job` on the main thread and waits, at most `limit`, for the value it hands to its
// callback (which it may call later, from the main loop); `fallback` when none came in time. On
// the main thread itself it runs `job` at once and turns the main loop until the answer comes.
// Never call it from a job the main thread is waiting on.
template <typename T>
T wait_on_main(std::function<void(std::function<void(T)>)> job, T fallback, std::chrono::milliseconds limit) {
  if (on_main_thread()) {
    std::optional<T> result;
    job([&](T v) { result = std::move(v); });
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!result && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    return result.value_or(fallback);
  }
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([job = std::move(job), promise] {
    auto answered = std::make_shared<bool>(false);
    job([promise, answered](T v) {
      if (*answered) return;
      *answered = true;
      promise->set_value(std::move(v));
    });
  });
  const auto end = std::chrono::steady_clock::now() + limit;
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (main_loop_ended() || std::chrono::steady_clock::now() >= end) return fallback;
  return future.get();
}

}  // namespace kivo::linux_desktop
