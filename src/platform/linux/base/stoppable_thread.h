#pragma once
// A thread of our own that sleeps in poll() on descriptors and is woken to end: it polls the
// wake descriptor among its own and returns once that is readable or `stopping` is set.
//
// Thread contract: start and the destructor on one thread (the owner's); the body on its own.

#include <atomic>
#include <functional>
#include <thread>

namespace kivo::linux_desktop {

class StoppableThread {
 public:
  StoppableThread() = default;
  // Wakes the thread and waits for it to end.
  ~StoppableThread();
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;

  // Runs `body` on a new thread; false, with nothing started, when the wake pipe cannot be made.
  bool start(std::function<void(int wake_fd, const std::atomic<bool>& stopping)> body);
  bool running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};
};

}  // namespace kivo::linux_desktop
