#pragma once
// Tests that play the application's main thread: they own the default main context and turn it
// while the code under test waits on it from elsewhere.

#include <glib.h>

#include <chrono>
#include <future>

namespace kivo::testing {

// Runs `work` on a worker while this (main) thread turns the main loop, as in the app.
template <typename F>
auto on_worker(F work) {
  auto future = std::async(std::launch::async, work);
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  return future.get();
}

}  // namespace kivo::testing
